#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/time.h>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace quarn::test {

// Records the private server's sink monitor, 16-bit at 48000 Hz stereo unless asked otherwise (the
// channels in WAVE order), on libpulse's threaded main loop, until stopped or the server goes.
// Beside the samples it keeps, at every read, which recorded frame the sink was playing at that
// moment (the record stream's time, which the server corrects by the monitored sink's latency), so
// that a test can tell when a recorded frame was heard.
class MonitorRecorder {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kRate = 48000.0;

    // What a recorder hands on as it records, on libpulse's thread, in order.
    class Tap {
    public:
        virtual void samplesRecorded(const int16_t* samples, size_t count) = 0;
        // The sink played the recorded frame at the moment at.
        virtual void framePlayed(Clock::time_point at, double frame) = 0;

    protected:
        ~Tap() = default;
    };

    // fragmentMs: the reads' size, which is also the latency that the recording asks of the
    // server; a null sink renders in blocks of about the lowest latency asked of it.
    explicit MonitorRecorder(int rate = static_cast<int>(kRate), int channels = 2,
                             Tap* tap = nullptr, int fragmentMs = 10)
        : m_rate(rate), m_channels(channels), m_fragmentMs(fragmentMs), m_tap(tap) {}
    ~MonitorRecorder();

    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool start(const char* monitor, std::string& error);
    void stop();
    // Interleaved samples recorded so far.
    std::vector<int16_t> samples() const;
    // When the sink played the recorded frame (an index into samples() / 2), from the timing
    // taken nearest to it; none before the first timing.
    std::optional<Clock::time_point> heardAt(double frame) const;
    // The recorded frame that the sink played at the moment at, from the readings nearest to it.
    std::optional<double> frameAt(Clock::time_point at) const;
    // The monitored sink's latency (what it has rendered and not yet played), the median of the
    // server's timings while recording; 0 before any.
    double sinkLatencyMs() const;

private:
    struct Reading {
        Clock::time_point at;
        double frame;  // the recorded frame that the sink played at that moment
        double sinkLatencyMs;
    };
    static void onReadable(pa_stream* stream, size_t bytes, void* self);
    static void onSignal(void* self);
    const int m_rate;
    const int m_channels;
    const int m_fragmentMs;
    Tap* const m_tap;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    std::vector<Reading> m_readings;

    struct timeval m_lastTiming {};
};

}  // namespace quarn::test
