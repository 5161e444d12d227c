#include "render/arender.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// Frames coming in, and the flush that drops them.
namespace quarn {

int32_t CAudioRender::pushFrame(Zentra::IFrame* frame) {
    if (frame == nullptr) {
        return kBadArgument;
    }
    if (m_state.load() != kPlaying) {
        return kNotPlaying;
    }
    int32_t samples = 0;
    // A negative count is counted as the task writes it: as none.
    if (frame->getValue(Zentra::kKeySampleCount, &samples) != kOk || samples < 0) {
        samples = 0;
    }
    if (!m_queue.push(frame)) {
        return kNoMemory;
    }
    m_queuedSamples.fetch_add(samples);
    m_dataCondition->signal();
    return kOk;
}

int32_t CAudioRender::flush() {
    CLockHold hold(m_renderLock.get());
    while (m_queue.pop()) {
    }
    m_queuedSamples.store(0);
    m_currentFrame.reset();
    m_frameOffset = 0;
    m_position.store(-1);
    return kOk;
}

}  // namespace quarn
