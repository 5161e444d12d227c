#pragma once

#include <sys/types.h>

#include <map>

#include "proc_counters.h"
#include "report_line.h"

// The resources that the process and one of its threads used between begin and end, reported as
// "result" lines: process CPU and context switches, the thread's, and the peak resident memory.
class UsageWindow {
public:
    // Takes the counters of the process and of every thread now.
    void begin();
    // Takes them again and reports the difference, with thread's share when it is known.
    void end(pid_t thread);

private:
    ProcessCounters m_process;
    std::map<pid_t, ThreadCounters> m_threads;
};
