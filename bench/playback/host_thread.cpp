/*
 * Drives the host's side of playback from one thread: a wake reads the render's clock, times that
 * call, and then pushes audio unless the plan leaves pushing to requests or its push time is over.
 * The samples and the longest call time are plain members written by that thread, so they may be
 * read once stop has joined it.
 */
#include "host_thread.h"

#include <algorithm>
#include <utility>

// The render must also implement ISyncClock, since the wake loop calls getTime through the cast
// pointer. runRender checks the same cast before it makes a HostThread.
HostThread::HostThread(const FeedingPlan& plan, HostFeeder& feeder, Rondo::IAudioRender& render,
                       Truth heard)
    : m_plan(plan),
      m_feeder(feeder),
      m_render(render),
      m_clock(dynamic_cast<Rondo::ISyncClock*>(&render)),
      m_heard(std::move(heard)) {}

HostThread::~HostThread() {
    stop();
}

void HostThread::start() {
    m_thread = std::thread([this] { wakeUntilStopped(); });
}

void HostThread::stop() {
    m_stopping.store(true);
    // Makes a second stop harmless, as when the destructor follows an explicit one, and covers a
    // thread that was not started.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

namespace {

// Divided by wakeMs to give the wakes between samples: 100 / 10 samples every tenth wake. Above
// 100 ms the quotient is 0 and is raised to 1, which avoids a remainder by zero.
constexpr int32_t kSampleEveryMs = 100;

}  // namespace

void HostThread::wakeUntilStopped() {
    using Clock = std::chrono::steady_clock;
    m_tid.store(currentThreadId());
    const auto start = Clock::now();
    const auto pushUntil = start + std::chrono::milliseconds(m_plan.pushForMs);
    bool first = true;
    for (int64_t wakes = 0; !m_stopping.load(); ++wakes) {
        // Deadlines are counted from the start, so lateness does not add up: with wakeMs 10, wake
        // 3 is due at 30 ms however late wake 2 was.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(m_plan.wakeMs * wakes));
        // The truth costs the endpoint's work on this thread, which the host alone does not have:
        // read beside the clock about ten times a second only.
        const bool sample = m_heard && wakes % std::max(1, kSampleEveryMs / m_plan.wakeMs) == 0;
        const double before = sample ? m_heard() : 0.0;
        const auto called = Clock::now();
        const int64_t clock = m_clock->getTime();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - called).count();
        const double after = sample ? m_heard() : 0.0;
        m_longestGetTimeUs = std::max(m_longestGetTimeUs, us);
        if (before > 0.0) {
            const double seconds = std::chrono::duration<double>(called - start).count();
            // The mean of the truths read on both sides of getTime stands for the frame heard
            // during the call.
            m_samples.push_back({seconds, clock, (before + after) / 2});
        }
        if (m_plan.pushesOnRequest || (m_plan.pushForMs > 0 && Clock::now() >= pushUntil)) {
            continue;
        }
        m_feeder.pushWhileUnder(m_render, clock, m_plan.inFlightMs,
                                first ? 1000 : m_plan.framesPerWake);
        first = false;
    }
}
