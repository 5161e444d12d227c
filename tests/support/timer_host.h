#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "rondo/render.h"

namespace quarn::test {

class CTestFrame;

// A host that pushes 10 ms frames of 16-bit stereo with their timestamps from its own timer,
// keeping about a set time pushed and not yet played by the render's clock. The test calls tick
// at each simulated millisecond; the first call, at 0, fills to that time, as a player does before
// it plays. The listener's calls ask nothing of it: it lives on the stack or in a test's member,
// and outlives the render.
class TimerHost final : public IRenderListener {
public:
    struct Schedule {
        int32_t rate;
        int wakeMs;         // the timer's period
        int wakePhaseMs;    // where in its period the timer fires, 0 to wakeMs - 1
        int framesPerWake;  // most frames pushed at a wake after the first
        int inFlightMs;     // what it keeps pushed and not yet played
    };

    explicit TimerHost(const Schedule& schedule) : m_schedule(schedule) {}

    int32_t addRef() override { return 2; }
    int32_t release() override { return 1; }
    int32_t onOpen(Rondo::IAudioRender*) override { return 0; }
    int32_t onClose(Rondo::IAudioRender*) override { return 0; }
    int32_t onDataNeeded(Rondo::IAudioRender*) override { return 0; }

    // The timer at nowMs: pushes while less than the schedule's time is in flight, up to its
    // frames for a wake. A frame the render refuses ends the wake.
    void tick(Rondo::IAudioRender& render, int64_t nowMs);
    // Runs hook on each frame before it is pushed (to hook its calls, as a host whose frames take
    // a while to lock).
    void eachFrame(std::function<void(CTestFrame&)> hook) { m_eachFrame = std::move(hook); }

private:
    const Schedule m_schedule;
    std::function<void(CTestFrame&)> m_eachFrame;
    int64_t m_pushed = 0;  // in samples, the next frame's timestamp
};

}  // namespace quarn::test
