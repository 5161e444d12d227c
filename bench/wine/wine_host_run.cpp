/*
 * Runs a feeding plan on a thread of its own, without a render, and reports the time and CPU that
 * it took. The Handover sets the order: this side waits for the feeder's thread id, sets go, waits
 * for done, and sets mayEnd before joining.
 */
#include <chrono>
#include <thread>

#include "alone_feeding.h"
#include "process_cpu.h"
#include "report_line.h"
#include "wine_runs.h"

int runWineHostAlone(const RunSpec& spec) {
    Handover handover;
    std::thread feeder(feedAloneOnPlan, std::ref(handover), planOf(spec.feeding),
                       std::chrono::seconds(spec.seconds), patternLeadIn(spec));
    const ThreadId feederThread = handover.tid.get_future().get();
    std::this_thread::sleep_for(patternLeadIn(spec));
    report("measured_tid", static_cast<double>(feederThread));
    const double processBefore = processCpuMs();
    report("window_begin", 1);
    const auto start = std::chrono::steady_clock::now();
    handover.go.set_value();
    handover.done.get_future().wait();
    const double windowSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double processCpu = processCpuMs() - processBefore;
    report("window_end", 1);
    std::this_thread::sleep_for(kOutsideReadMs);
    report("window_s", windowSeconds);
    report("windows_proc_cpu_ms", processCpu);
    // Set only after the pause above, so the parent has had its time to read the feeder's
    // counters.
    handover.mayEnd.set_value();
    feeder.join();
    return 0;
}
