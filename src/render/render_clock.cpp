#include <algorithm>
#include <thread>

#include "render/arender.h"
#include "render/clock_math.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// The render's clock, and the external clock that the host may attach.
//
// The clock is a line: the value it was anchored at, carried on by the clock timer's milliseconds
// since. It counts the milliseconds from the anchor, not from the timer's start, so that it runs on
// unbroken when the timer's 32-bit count wraps (after 49.7 days of play). While one timeline plays,
// the clock is held from below by the value it showed when it was anchored last: an anchor that
// places the device behind where the clock had come (the device took its first period later than
// the clock started, or a padding that had run ahead in whole periods) lets the clock stand until
// the device catches up instead of going back. A host's setTime, a new run of the task and frames
// whose timestamps go back start a new timeline, which the clock follows at once.
namespace quarn {

namespace {

// Frames whose position less the frames written comes this much (in ms) below that of the last
// anchor belong to another timeline (a host that seeks back without a flush); less is the jitter of
// rounded timestamps.
constexpr uint32_t kTimelineJumpMs = 50;

}  // namespace

int64_t CAudioRender::getTime() {
    const int32_t rate = m_format.sampleRate.load();
    for (;;) {
        const uint32_t sequence = m_clockSequence.load();
        if ((sequence & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        const int64_t anchor = m_clockAnchor.load();
        const uint32_t anchorMs = m_clockAnchorMs.load();
        const int64_t hold = m_clockHold.load();
        const int64_t stop = m_clockStop.load();
        const int64_t gap = m_clockGap.load();
        // Read within the sequence: a timer reading taken before an anchor began is never later
        // than the anchor's own, so the difference below never wraps backwards.
        const uint32_t nowMs = m_clockTimer->elapsedMs();
        if (m_clockSequence.load() == sequence) {
            return clockValue(anchor, nowMs - anchorMs, hold, rate, stop, gap);
        }
    }
}

int64_t CAudioRender::clockValue(int64_t anchor, uint32_t sinceMs, int64_t hold, int32_t rate,
                                 int64_t stop, int64_t gap) {
    const int64_t line = saturatingAdd(anchor, samplesInMs(rate, sinceMs));
    return std::max(hold, std::min(bentLine(line, stop, gap), m_clockEnd.load()));
}

void CAudioRender::setClockLine(int64_t value, bool hold, int64_t stop, int64_t gap) {
    assertHeld(m_renderLock.get());
    const uint32_t sequence = m_clockSequence.load();
    m_clockSequence.store(sequence + 1);
    // Read once the sequence is odd: see getTime.
    const uint32_t nowMs = m_clockTimer->elapsedMs();
    const int64_t shown =
        clockValue(m_clockAnchor.load(), nowMs - m_clockAnchorMs.load(), m_clockHold.load(),
                   m_format.sampleRate.load(), m_clockStop.load(), m_clockGap.load());
    m_clockAnchor.store(value);
    m_clockAnchorMs.store(nowMs);
    m_clockHold.store(hold ? shown : kNoClockHold);
    m_clockStop.store(stop);
    m_clockGap.store(gap);
    if (!hold) {
        m_clockEnd.store(kNoClockEnd);
    }
    m_clockSequence.store(sequence + 2);
}

int32_t CAudioRender::setTime(int64_t time) {
    CLockHold hold(m_renderLock.get());
    setClockLine(time, false);
    m_position.store(time);
    return kOk;
}

void CAudioRender::restartClockRun(int32_t sampleRate, int64_t timeline) {
    assertHeld(m_renderLock.get());
    m_heard.restart(m_clockTimer->elapsedMs(), sampleRate, m_engine->getDevicePeriod());
    m_timeline = timeline;
}

void CAudioRender::countInsertedSilence() {
    const uint32_t frames = m_engine->takeInsertedSilence();
    if (frames == 0) {
        return;
    }
    m_heard.silenceTaken(frames);
    if (m_timeline != kNoClockHold) {
        m_timeline = saturatingSub(m_timeline, frames);
    }
}

void CAudioRender::followDevice(uint32_t padding) {
    assertHeld(m_renderLock.get());
    countInsertedSilence();
    const uint32_t nowMs = m_clockTimer->elapsedMs();
    const int64_t written = m_heard.written();
    m_heard.observeTaken(written - padding, nowMs);
    uint32_t unheard = 0;
    if (m_engine->getUnheard(unheard)) {
        m_heard.observeHeard(written - unheard, nowMs);
    } else {
        m_heard.observeNoPosition();
    }
    if (m_timeline != kNoClockHold) {
        // Between pieces too: a device that stalls, or takes its first period late, holds the
        // clock where it is heard instead of leaving it to run on.
        anchorToHeard(nowMs, true);
    }
}

int64_t CAudioRender::anchorToHeard(uint32_t nowMs, bool hold) {
    const int64_t heard = saturatingAdd(m_timeline, m_heard.written() - m_heard.unheardAt(nowMs));
    const CHeardTracker::Bend bend = m_heard.bendAt(nowMs);
    const int64_t line = saturatingAdd(heard, bend.lead);
    const int64_t stop =
        bend.stop == CHeardTracker::kNoStop ? kNoClockEnd : saturatingAdd(m_timeline, bend.stop);
    setClockLine(line, hold, stop, bend.gap);
    return bentLine(line, stop, bend.gap);
}

void CAudioRender::anchorClock(int64_t framePosition, uint32_t padding, int32_t sampleRate) {
    assertHeld(m_renderLock.get());
    countInsertedSilence();
    const uint32_t nowMs = m_clockTimer->elapsedMs();
    const int64_t written = m_heard.written();
    m_heard.observeTaken(written - padding, nowMs);
    // Frames written back to back keep frame position less frames written; failed writes move
    // it on, timestamps that go back move it back.
    const int64_t timeline = saturatingSub(framePosition, written);
    const bool sameTimeline =
        m_timeline != kNoClockHold &&
        timeline >= saturatingSub(m_timeline, samplesInMs(sampleRate, kTimelineJumpMs));
    m_timeline = timeline;
    // The sample that the device plays now.
    const int64_t playing = anchorToHeard(nowMs, sameTimeline);
    m_position.store(playing);
}

Rational CAudioRender::getTimeBase() {
    return {1, m_format.sampleRate.load()};
}

bool CAudioRender::isRunning() {
    return m_state.load() == kPlaying;
}

int32_t CAudioRender::setClock(Rondo::ISyncClock* clock) {
    CLockHold hold(m_renderLock.get());
    m_externalClock.store(clock);
    return kOk;
}

int32_t CAudioRender::getClock(Rondo::ISyncClock** clock) {
    if (clock == nullptr) {
        return kNoPlace;
    }
    *clock = m_externalClock.load().detach();
    return kOk;
}

}  // namespace quarn
