#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::reliability {

// Ends the process when a scope takes longer than its limit: a hang then fails the test at once,
// with what was going on and every thread's stack (gdb, attached in batch mode), instead of
// stalling CI until its time-out. The limit is generous (it only catches a hang, never measures
// speed).
//
//   CWatchdog watchdog("stress: closing the render", std::chrono::seconds(20));
class CWatchdog {
public:
    CWatchdog(std::string what, std::chrono::milliseconds limit);
    ~CWatchdog();

    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // Names the step that runs now, for the message.
    void step(std::string what);

private:
    void watch(std::chrono::milliseconds limit);

    std::mutex m_guard;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::string m_what;
    std::thread m_thread;
};

// Far beyond anything a healthy run needs, on a loaded machine under a sanitizer.
inline constexpr std::chrono::milliseconds kHangLimit{30000};

}  // namespace quarn::reliability
