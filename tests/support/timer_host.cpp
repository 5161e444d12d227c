/*
 * Plays the part of a host that wakes on a schedule and pushes frames until enough audio is queued
 * ahead of the render's clock. Time comes in as nowMs, and m_pushed carries the stream position
 * from one tick to the next.
 */
#include "support/timer_host.h"

#include "support/test_frame.h"

namespace quarn::test {

namespace {

constexpr int kFirstFillFrames = 1000;  // more than any schedule keeps in flight
constexpr int32_t kFrameBytes = 4;      // 16-bit stereo

}  // namespace

void TimerHost::tick(Rondo::IAudioRender& render, int64_t nowMs) {
    // Time 0 always passes, for the first fill; after that, a period of 20 with phase 5 wakes at
    // 5, 25, 45.
    if (nowMs != 0 && nowMs % m_schedule.wakeMs != m_schedule.wakePhaseMs) {
        return;
    }
    const int frames = nowMs == 0 ? kFirstFillFrames : m_schedule.framesPerWake;
    const int32_t frameSamples = m_schedule.rate / 100;
    // In samples, like m_pushed: 200 ms at 48000 Hz is 9600, or 20 frames of 480.
    const int64_t inFlight = int64_t{m_schedule.inFlightMs} * m_schedule.rate / 1000;
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(&render);
    for (int i = 0; i < frames && m_pushed - clock->getTime() < inFlight; ++i) {
        // Never silent: the device's silence is none of the render's.
        CTestFrame* frame = CTestFrame::create(frameSamples, kFrameBytes, 1);
        frame->withTimestamp(m_pushed, {1, m_schedule.rate});
        if (m_eachFrame) {
            m_eachFrame(*frame);
        }
        const bool taken = render.pushFrame(frame) == 0;
        frame->release();
        // m_pushed stays put, so the next wake offers the same timestamp again.
        if (!taken) {
            return;
        }
        m_pushed += frameSamples;
    }
}

}  // namespace quarn::test
