/*
 * Reads CPU time and context switches for threads and processes from /proc, and for this whole
 * process from getrusage. The public functions share two helpers, one that reads a single thread
 * and one that lists a task folder and reads each thread in it, with pid 0 standing for this
 * process. Threads may end while they are being read, so each result carries a known flag that the
 * sums test before adding.
 */
#include "proc_counters.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A thread's file, of this process (pid 0) or of another.
std::string taskPath(pid_t tid, const char* file, pid_t pid = 0) {
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task/" +
           std::to_string(tid) + "/" + file;
}

// Declared ahead because readTasks calls it; the second unnamed namespace below is the same one,
// so its definition there matches.
ThreadCounters readTask(pid_t pid, pid_t tid);

std::map<pid_t, ThreadCounters> readTasks(pid_t pid) {
    std::map<pid_t, ThreadCounters> all;
    const std::string folder =
        "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
    DIR* tasks = opendir(folder.c_str());
    // The folder cannot be opened once the process has ended, for example; the caller then gets an
    // empty map.
    if (tasks == nullptr) {
        return all;
    }
    while (const dirent* entry = readdir(tasks)) {
        // The entries "." and ".." turn into 0 and are passed over.
        const pid_t tid = std::atoi(entry->d_name);
        if (tid > 0) {
            all[tid] = readTask(pid, tid);
        }
    }
    closedir(tasks);
    return all;
}

int64_t microseconds(const timeval& time) {
    return int64_t{time.tv_sec} * 1'000'000 + time.tv_usec;
}

}  // namespace

namespace {

ThreadCounters readTask(pid_t pid, pid_t tid) {
    ThreadCounters counters;
    // schedstat: nanoseconds on a CPU, nanoseconds waiting to run, time slices.
    std::ifstream schedstat(taskPath(tid, "schedstat", pid));
    // A thread that ended after the folder was listed has no file to read, and the default
    // counters come back with known false.
    if (!(schedstat >> counters.cpuNs)) {
        return {};
    }
    std::ifstream status(taskPath(tid, "status", pid));
    std::string line;
    int found = 0;
    while (std::getline(status, line)) {
        // atoll skips the blank space after the colon.
        const auto value = [&line] { return std::atoll(line.c_str() + line.find(':') + 1); };
        // The match must begin at position 0, since "voluntary_ctxt_switches:" also occurs inside
        // the nonvoluntary line.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            counters.voluntary = value();
            ++found;
        } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            counters.involuntary = value();
            ++found;
        }
    }
    // Both switch counts must have been seen; with one missing the sums leave the thread out.
    counters.known = found == 2;
    return counters;
}

}  // namespace

ThreadCounters readThreadCounters(pid_t tid) {
    return readTask(0, tid);
}

std::map<pid_t, ThreadCounters> readAllThreadCounters() {
    return readTasks(0);
}

ThreadCounters readOtherThreadCounters(pid_t pid, pid_t tid) {
    return readTask(pid, tid);
}

std::map<pid_t, ThreadCounters> readOtherProcessThreads(pid_t pid) {
    return readTasks(pid);
}

ThreadCounters sinceThen(const std::map<pid_t, ThreadCounters>& before,
                         const std::map<pid_t, ThreadCounters>& after) {
    ThreadCounters total;
    for (const auto& [tid, now] : after) {
        if (!now.known) {
            continue;
        }
        const auto then = before.find(tid);
        // A thread with no usable earlier reading starts from zero. If one thread went from 5 to 8
        // ms and a new one stands at 2 ms, the total is 3 + 2 = 5 ms.
        const ThreadCounters start =
            then != before.end() && then->second.known ? then->second : ThreadCounters{};
        total.known = true;
        total.cpuNs += now.cpuNs - start.cpuNs;
        total.voluntary += now.voluntary - start.voluntary;
        total.involuntary += now.involuntary - start.involuntary;
    }
    return total;
}

ThreadCounters readOtherProcessCounters(pid_t pid) {
    ThreadCounters total;
    for (const auto& [tid, counters] : readTasks(pid)) {
        if (counters.known) {
            total.known = true;
            total.cpuNs += counters.cpuNs;
            total.voluntary += counters.voluntary;
            total.involuntary += counters.involuntary;
        }
    }
    // Stays unknown when no thread could be read, which tells a vanished process from an idle one.
    return total;
}

ProcessCounters readProcessCounters() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    ProcessCounters counters;
    // getrusage counts in microseconds, so the sum is scaled to the nanoseconds that the thread
    // counters use.
    counters.cpuNs = (microseconds(usage.ru_utime) + microseconds(usage.ru_stime)) * 1000;
    counters.voluntary = usage.ru_nvcsw;
    counters.involuntary = usage.ru_nivcsw;
    counters.maxRssKiB = usage.ru_maxrss;
    return counters;
}
