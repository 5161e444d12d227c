/*
 * Reports the difference between two readings of the process and thread counters, with the thread
 * chosen only at the second, so begin has to run before end.
 */
#include "usage_window.h"

#include <cstdio>

void UsageWindow::begin() {
    m_threads = readAllThreadCounters();
    m_process = readProcessCounters();
}

void UsageWindow::end(pid_t thread) {
    const ProcessCounters process = readProcessCounters();
    const ThreadCounters threadNow = readThreadCounters(thread);
    report("proc_cpu_ms", static_cast<double>(process.cpuNs - m_process.cpuNs) / 1e6);
    report("proc_vcs", static_cast<double>(process.voluntary - m_process.voluntary));
    report("proc_ivcs", static_cast<double>(process.involuntary - m_process.involuntary));
    // A peak, not a difference: it also covers memory used before begin.
    report("maxrss_kib", static_cast<double>(process.maxRssKiB));
    const auto before = m_threads.find(thread);
    // A thread that begin did not see has no starting values, so its three lines are left out
    // rather than reported as zero.
    if (thread != 0 && threadNow.known && before != m_threads.end() && before->second.known) {
        report("thread_cpu_ms", static_cast<double>(threadNow.cpuNs - before->second.cpuNs) / 1e6);
        report("thread_vcs", static_cast<double>(threadNow.voluntary - before->second.voluntary));
        report("thread_ivcs",
               static_cast<double>(threadNow.involuntary - before->second.involuntary));
    }
}
