#include "render/arender.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// Opening, starting, stopping and closing, and the listener.
namespace quarn {

int32_t CAudioRender::open() {
    // The host may give its last reference up from inside onOpen: the render outlives this call.
    const RefPtr<CAudioRender> self = RefPtr<CAudioRender>::share(this);
    CLockHold hold(m_renderLock.get());
    if (m_state.load() != kClosed) {
        return kWrongState;
    }
    const AudioFormat format = m_format.load();
    int32_t result = kOk;
    {
        std::lock_guard<std::mutex> stream(m_engineStreamGuard);
        result = m_engine->open(format, kDeviceBufferMs);
    }
    if (result != kOk) {
        return result;
    }
    // The stream is whole before the listener hears of it, so that a listener that closes and
    // opens the render again from inside onOpen leaves its own stream behind, not this one.
    m_bytesPerFrame = bytesPerFrame(format);
    if (m_currentFrame) {
        dropCurrentFrame();
    }
    m_frameOffset = 0;
    const uint32_t stream = m_stream.fetch_add(1) + 1;
    m_state.exchange(kOpen);
    m_clockTimer->stop();
    if (!tellListener("IRenderListener::onOpen",
                      [this](IRenderListener& listener) { listener.onOpen(face()); })) {
        // The host could not take the open: it fails, and the render is closed again, unless the
        // listener moved it on itself before it threw.
        int32_t expected = kOpen;
        if (m_stream.load() == stream && m_state.compare_exchange_strong(expected, kClosed)) {
            closeStream();
        }
        return kHostCallFailed;
    }
    return kOk;
}

int32_t CAudioRender::setPlaying(bool play) {
    if (!play) {
        stopPlaying();
        return kOk;
    }
    int32_t expected = kOpen;
    if (!m_state.compare_exchange_strong(expected, kPlaying)) {
        return kOk;
    }
    m_loopReferences.fetch_add(1);
    if (m_taskLoop->post(this) != kOk) {
        m_loopReferences.fetch_sub(1);
        expected = kPlaying;
        m_state.compare_exchange_strong(expected, kOpen);
        return kOk;
    }
    // The loop's reference is not counted (see finalRelease). The caller holds one, so this
    // never reaches 0.
    CObject::release();
    return kOk;
}

bool CAudioRender::stopPlaying() {
    int32_t expected = kPlaying;
    if (!m_state.compare_exchange_strong(expected, kOpen)) {
        return false;
    }
    // A run that has not seen the state yet ends all the same when playback starts again at once.
    m_stops.fetch_add(1);
    {
        CLockHold hold(m_renderLock.get());
        m_wakeCondition->signal();
        // Also wakes a task that waits for frames, which would otherwise end only when its wait
        // runs out.
        m_dataCondition->signal();
    }
    flush();
    return true;
}

bool CAudioRender::isPlaying() {
    return m_state.load() == kPlaying;
}

int32_t CAudioRender::close() {
    // The host may give its last reference up from inside onClose: the render outlives this call.
    const RefPtr<CAudioRender> self = RefPtr<CAudioRender>::share(this);
    stopPlaying();
    // Also after a stop of its own: until the task has ended it may still call the engine. Called
    // from the loop's thread (a listener inside onDataNeeded) this returns at once, and the task
    // ends when the listener returns.
    m_taskLoop->waitIdle();
    // Under the render lock, as open is: once the state reads closed, an open on another thread
    // could otherwise reach the engine while it is still being closed.
    CLockHold hold(m_renderLock.get());
    int32_t expected = kOpen;
    if (!m_state.compare_exchange_strong(expected, kClosed)) {
        return kWrongState;
    }
    const int32_t result = closeStream();
    if (result == kOk) {
        tellListener("IRenderListener::onClose",
                     [this](IRenderListener& listener) { listener.onClose(face()); });
    }
    return result;
}

int32_t CAudioRender::setListener(IRenderListener* listener) {
    if (listener == nullptr) {
        return kBadArgument;
    }
    m_listener.store(listener);
    return kOk;
}

int32_t CAudioRender::closeStream() {
    assertHeld(m_renderLock.get());
    int32_t result = kOk;
    {
        std::lock_guard<std::mutex> stream(m_engineStreamGuard);
        result = m_engine->close();
    }
    flush();
    return result;
}

}  // namespace quarn
