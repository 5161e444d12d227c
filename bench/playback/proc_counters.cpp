#include "proc_counters.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string taskPath(pid_t tid, const char* file) {
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}

int64_t microseconds(const timeval& time) {
    return int64_t{time.tv_sec} * 1'000'000 + time.tv_usec;
}

}  // namespace

ThreadCounters readThreadCounters(pid_t tid) {
    ThreadCounters counters;
    // schedstat: nanoseconds on a CPU, nanoseconds waiting to run, time slices.
    std::ifstream schedstat(taskPath(tid, "schedstat"));
    if (!(schedstat >> counters.cpuNs)) {
        return {};
    }
    std::ifstream status(taskPath(tid, "status"));
    std::string line;
    int found = 0;
    while (std::getline(status, line)) {
        const auto value = [&line] { return std::atoll(line.c_str() + line.find(':') + 1); };
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            counters.voluntary = value();
            ++found;
        } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            counters.involuntary = value();
            ++found;
        }
    }
    counters.known = found == 2;
    return counters;
}

std::map<pid_t, ThreadCounters> readAllThreadCounters() {
    std::map<pid_t, ThreadCounters> all;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return all;
    }
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = std::atoi(entry->d_name);
        if (tid > 0) {
            all[tid] = readThreadCounters(tid);
        }
    }
    closedir(tasks);
    return all;
}

ProcessCounters readProcessCounters() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    ProcessCounters counters;
    counters.cpuNs = (microseconds(usage.ru_utime) + microseconds(usage.ru_stime)) * 1000;
    counters.voluntary = usage.ru_nvcsw;
    counters.involuntary = usage.ru_nivcsw;
    counters.maxRssKiB = usage.ru_maxrss;
    return counters;
}
