#include "render/arender.h"
#include "render/clock_math.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// The render's clock, and the external clock that the host may attach.
namespace quarn {

int64_t CAudioRender::getTime() {
    return saturatingAdd(m_clockBase.load(),
                         samplesInMs(m_format.sampleRate.load(), m_clockTimer->elapsedMs()));
}

int32_t CAudioRender::setTime(int64_t time) {
    CLockHold hold(m_renderLock.get());
    m_clockBase.store(
        saturatingSub(time, samplesInMs(m_format.sampleRate.load(), m_clockTimer->elapsedMs())));
    m_position.store(time);
    return kOk;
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
