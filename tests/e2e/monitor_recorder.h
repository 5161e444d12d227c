#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

// Records the private server's sink monitor, 48000 Hz 16-bit stereo, from a thread of its own
// with libpulse's simple API, until stopped or the server goes.
class MonitorRecorder {
public:
    MonitorRecorder() = default;
    ~MonitorRecorder();

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool start(const char* monitor, std::string& error);
    void stop();
    // Interleaved samples recorded so far.
    std::vector<int16_t> samples() const;

private:
    void run(void* simple);

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
};

}  // namespace quarn::test
