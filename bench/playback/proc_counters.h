#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>

// What the kernel counts for one thread of this process: time on a CPU (user and system) and
// context switches, from /proc/self/task/<tid>.
struct ThreadCounters {
    bool known = false;
    int64_t cpuNs = 0;
    int64_t voluntary = 0;
    int64_t involuntary = 0;

    int64_t switches() const { return voluntary + involuntary; }
};

ThreadCounters readThreadCounters(pid_t tid);

// Every thread of the process now, by thread id.
std::map<pid_t, ThreadCounters> readAllThreadCounters();

// One thread of another process.
ThreadCounters readOtherThreadCounters(pid_t pid, pid_t tid);

// Every living thread of another process, by thread id.
std::map<pid_t, ThreadCounters> readOtherProcessThreads(pid_t pid);

// What the threads of after did since before: each thread's own difference, the whole count of
// a thread that began since (a thread that ended in between is not counted).
ThreadCounters sinceThen(const std::map<pid_t, ThreadCounters>& before,
                         const std::map<pid_t, ThreadCounters>& after);

// The sum over the living threads of another process (threads that ended are not counted).
ThreadCounters readOtherProcessCounters(pid_t pid);

// The whole process (getrusage, all threads, living and ended).
struct ProcessCounters {
    int64_t cpuNs = 0;  // user + system
    int64_t voluntary = 0;
    int64_t involuntary = 0;
    int64_t maxRssKiB = 0;

    int64_t switches() const { return voluntary + involuntary; }
};

ProcessCounters readProcessCounters();
