#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "clock_sampler.h"
#include "feeding.h"
#include "host_feeder.h"
#include "quarn_platform/endpoint.h"
#include "rondo/render.h"

// The host's own thread: wakes on its plan's schedule, reads the render's clock beside the
// endpoint's truth, and (unless the plan pushes from onDataNeeded) pushes through the feeder while
// less than the plan's amount is in flight. It times the getTime calls it makes.
class HostThread {
public:
    HostThread(const FeedingPlan& plan, HostFeeder& feeder, Rondo::IAudioRender& render,
               QuarnPlatform::Endpoint& endpoint, QuarnPlatform::StreamId stream);
    ~HostThread();

    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void start();
    void stop();

    pid_t tid() const { return m_tid.load(); }
    // Valid after stop.
    const std::vector<ClockSampler::Sample>& clockSamples() const { return m_samples; }
    double longestGetTimeUs() const { return m_longestGetTimeUs; }

private:
    void wakeUntilStopped();

    const FeedingPlan m_plan;
    HostFeeder& m_feeder;
    Rondo::IAudioRender& m_render;
    Rondo::ISyncClock* const m_clock;
    QuarnPlatform::Endpoint& m_endpoint;
    const QuarnPlatform::StreamId m_stream;
    std::vector<ClockSampler::Sample> m_samples;
    double m_longestGetTimeUs = 0.0;
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
