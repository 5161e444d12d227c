#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rondo/quarn.h"

namespace quarn::test {

// How a host feeds the render: it keeps an amount in flight (pushed less the render's clock) in
// 10 ms frames, from its own thread on its own schedule or from onDataNeeded.
struct HostPattern {
    const char* name;
    int32_t wakeMs;         // the host thread's period
    int32_t inFlightMs;     // what it keeps in flight
    int32_t framesPerWake;  // most frames per wake, after the first fill
    bool fromListener;      // pushes from onDataNeeded instead of its thread
    int32_t pushForMs;      // stops pushing after this long; 0 never
};

inline constexpr HostPattern kHostPatterns[] = {
    {"Listener", 10, 100, 1000, true, 0},
    {"OwnTimer", 10, 100, 1000, false, 0},
    {"Bursts", 40, 100, 4, false, 0},
    {"Little", 10, 30, 1000, false, 0},
    {"StopsPushing", 10, 100, 1000, false, 2000},
};

// 48000 Hz 16-bit stereo frames whose every sample frame names its own index: the right channel
// is 1 + index / 32768, the left index % 32768, so that silence (0, 0) is none of them and a
// recording tells which pushed frame played where.
int16_t leftOf(int64_t index);
int16_t rightOf(int64_t index);
// The index a recorded sample frame names; none for one that no pushed frame has.
std::optional<int64_t> indexOf(int16_t left, int16_t right);

// A host of one pattern on a render set to 48000 Hz 16-bit stereo. Its thread pushes; a second
// thread reads the render's clock every millisecond, with the time of each reading.
class PatternHost {
public:
    using Clock = std::chrono::steady_clock;
    struct Reading {
        Clock::time_point at;
        int64_t clock;
    };

    PatternHost(const HostPattern& pattern, Rondo::IAudioRender& render);
    ~PatternHost();

    PatternHost(const PatternHost&) = delete;
    PatternHost& operator=(const PatternHost&) = delete;

    // The listener that a pattern pushing from onDataNeeded needs, else null; set it before open.
    IRenderListener* listener() const { return m_listener; }
    void start();
    void stop();

    int64_t framesPushed() const { return m_pushed.load(); }
    // When a host that stops pushing stopped (valid after stop); none for one that pushed to
    // the end.
    std::optional<Clock::time_point> stoppedPushingAt() const { return m_stoppedPushingAt; }
    // Valid after stop.
    const std::vector<Reading>& readings() const { return m_readings; }

private:
    void pushWhileUnder(int32_t maxFrames);
    void wakeUntilStopped();
    void readUntilStopped();

    const HostPattern m_pattern;
    Rondo::IAudioRender& m_render;
    Rondo::ISyncClock* const m_clock;
    IRenderListener* m_listener = nullptr;
    std::mutex m_pushing;  // one pusher at a time: the listener or the thread
    std::atomic<int64_t> m_pushed{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_pushingEnded{false};
    std::vector<Reading> m_readings;
    std::optional<Clock::time_point> m_stoppedPushingAt;
    std::thread m_host;
    std::thread m_reader;
};

}  // namespace quarn::test
