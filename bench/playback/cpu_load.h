#pragma once

#include <sys/types.h>

// Keeps every core busy with stress-ng's CPU workers while it lives.
class CpuLoad {
public:
    CpuLoad() = default;
    ~CpuLoad();

    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    // Starts workers workers for at most seconds (a bound in case this process dies first);
    // false when stress-ng cannot be run.
    bool start(int workers, int seconds);
    // Ends the workers; nothing when none run.
    void stop();

private:
    pid_t m_pid = 0;
};
