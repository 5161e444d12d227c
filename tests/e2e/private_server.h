#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quarn::test {

// A sound server daemon of the test's own: PulseAudio in a private runtime folder (its socket,
// home and configuration there), a null sink "quarn_test" of 48000 Hz 16-bit stereo that rewinds
// (the module's default, as a hardware sink with timer-based scheduling does) or not, no idle
// exit, no autospawn. Found by its socket, stopped by its pid. The process's PULSE_SERVER points
// at it while it lives.
class PrivateServer {
public:
    explicit PrivateServer(bool rewinds = false);
    ~PrivateServer();  // stops the daemon and removes the folder

    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Starts the daemon and waits until it answers; false with the reason in error.
    bool start(std::string& error);
    // Ends the daemon at once (SIGKILL), as a crash would, and reaps it.
    void kill();
    // Stops the daemon where it is (SIGSTOP), as a machine too busy to run it would, and lets it
    // go on (SIGCONT).
    void pause();
    void resume();
    // Asks the daemon to end (SIGTERM), then kills it if it has not within a second.
    void stop();

    const std::string& address() const { return m_address; }
    pid_t pid() const { return m_pid; }
    static constexpr const char* kSink = "quarn_test";
    static constexpr const char* kMonitor = "quarn_test.monitor";

    // The null sink renders ahead by its longest latency while nothing plays: a stream that
    // starts sooner than this after the daemon waits for it. Recording from the monitor keeps
    // the latency low from then on.
    static constexpr std::chrono::milliseconds kIdleRenderAhead{2100};
    std::chrono::steady_clock::time_point startedAt() const { return m_startedAt; }

private:
    const bool m_rewinds;
    std::string m_folder;
    std::string m_address;
    pid_t m_pid = -1;
    std::chrono::steady_clock::time_point m_startedAt{};
};

}  // namespace quarn::test
