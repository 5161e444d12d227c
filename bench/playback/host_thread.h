#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "clock_sample.h"
#include "feeding.h"
#include "host_feeder.h"
#include "rondo/render.h"
#include "thread_id.h"

// The host's own thread: wakes on its plan's schedule, reads the render's clock beside the
// device's truth of the frame heard (where there is one), and (unless the plan pushes from
// onDataNeeded) pushes through the feeder while less than the plan's amount is in flight. It times
// the getTime calls it makes.
class HostThread {
public:
    // heard gives the frame being heard, within what the render supplied; empty where the
    // device offers no truth (then no clock samples are kept).
    using Truth = std::function<double()>;

    HostThread(const FeedingPlan& plan, HostFeeder& feeder, Rondo::IAudioRender& render,
               Truth heard);
    ~HostThread();

    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void start();
    void stop();

    ThreadId tid() const { return m_tid.load(); }
    // Valid after stop.
    const std::vector<ClockSample>& clockSamples() const { return m_samples; }
    double longestGetTimeUs() const { return m_longestGetTimeUs; }

private:
    void wakeUntilStopped();

    const FeedingPlan m_plan;
    HostFeeder& m_feeder;
    Rondo::IAudioRender& m_render;
    Rondo::ISyncClock* const m_clock;
    const Truth m_heard;
    std::vector<ClockSample> m_samples;
    double m_longestGetTimeUs = 0.0;
    std::atomic<ThreadId> m_tid{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
