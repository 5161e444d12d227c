#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::test {

// The private server's sink monitor, 16-bit at the sink's rate and channels (48000 Hz stereo
// unless the script was asked for another sink), as monitor_relay writes it into a FIFO: read
// from a thread of its own from the start of the program, with the server's timing of the frame
// that the sink played, so that what was heard can be set beside the render's clock.
class MonitorStream {
public:
    explicit MonitorStream(int rate = 48000, int channels = 2)
        : m_rate(rate), m_channels(channels) {}
    ~MonitorStream();

    int rate() const { return m_rate; }
    int channels() const { return m_channels; }

    // Opens the FIFO (a Windows path) and starts reading; false with the reason in error.
    bool start(const std::string& path, std::string& error);

    // Interleaved samples from sample index from on.
    std::vector<int16_t> samplesFrom(size_t from) const;
    size_t sampleCount() const;
    // The frame (of the whole recording, with its fraction) that the sink played at the given
    // performance counter value, from the server's timings nearest to it; -1 before any.
    double frameHeardAt(int64_t counter) const;

private:
    struct Played {
        int64_t counter;  // the performance counter's value when the sink played frame
        double frame;
    };
    void run();
    // Takes the whole records at the start of bytes; returns the bytes they took.
    size_t takeRecords(const std::vector<uint8_t>& bytes);

    const int m_rate;
    const int m_channels;
    HANDLE m_fifo = INVALID_HANDLE_VALUE;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_guard;
    std::vector<int16_t> m_samples;
    std::vector<Played> m_played;
};

// The performance counter's ticks a second, and its value now.
int64_t counterFrequency();
int64_t counterNow();

}  // namespace quarn::test
