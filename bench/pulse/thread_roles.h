#pragma once

#include <sys/types.h>

#include <map>

#include "proc_counters.h"

// Reports, as "result" lines, the CPU and context switches of the process's threads since before,
// by role: the host's thread (host_cpu_ms, host_cs), the playback task's (task_...), libpulse's
// main loop (pulse_..., by the name the platform gives it) and the rest (other_...). A role that no
// thread has is not reported.
void reportThreads(const std::map<pid_t, ThreadCounters>& before, pid_t host, pid_t task);
