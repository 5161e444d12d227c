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
// unless the script was asked for another sink), as its recorder writes it into a FIFO: read from
// a thread of its own from the start of the program, every piece with the moment it arrived, so
// that what was heard can be set beside the render's clock.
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
    // The frame (of the whole recording) that had just arrived at the given performance counter
    // value, between the arrivals of the pieces around it; -1 before the first.
    double frameArrivedAt(int64_t counter) const;

private:
    struct Arrival {
        int64_t counter;  // QueryPerformanceCounter when the piece arrived
        size_t frames;    // frames recorded up to the end of the piece
    };
    void run();

    const int m_rate;
    const int m_channels;
    HANDLE m_fifo = INVALID_HANDLE_VALUE;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_guard;
    std::vector<int16_t> m_samples;
    std::vector<Arrival> m_arrivals;
};

// The performance counter's ticks a second, and its value now.
int64_t counterFrequency();
int64_t counterNow();

}  // namespace quarn::test
