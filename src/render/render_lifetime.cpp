#include "render/arender.h"
#include "render/render_codes.h"

// The render's references and its destruction.
//
// The task loop takes a reference on every task that it is given. Were it counted, a render that
// plays would outlive the host's last release and play on for good. So setPlaying gives the
// loop's reference back to the count at once, and the task, when it finishes, takes one again for
// the loop to drop. When the count reaches 0 while a task is in flight, finalRelease stops
// playback and the render is destroyed once the loop has dropped its last reference: on the
// host's thread, which waits for the loop, or, when the host's last release came from the loop's
// own thread (a listener), at the loop's last release.
namespace quarn {

CAudioRender::~CAudioRender() {
    if (m_taskLoop) {
        m_taskLoop->shutdown();
    }
    m_sampleFormats.clear();
    m_sampleRates.clear();
    m_layouts.clear();
    m_externalClock.clear();
    m_clockTimer.reset();
    m_currentFrame.reset();
    m_engineVolume.reset();
    m_engine.reset();
    m_dataCondition.reset();
    m_renderLock.reset();
    m_wakeCondition.reset();
    // The members then go in reverse order of declaration: the queue with its frames, the task
    // loop, the listener.
}

int32_t CAudioRender::addRef() {
    return CObject::addRef();
}

int32_t CAudioRender::release() {
    const int32_t count = CObject::release();
    if (count < 0) {
        // The loop dropped a reference that finish did not take again: the count had reached 0.
        bool destroy = false;
        {
            std::lock_guard<std::mutex> life(m_lifeGuard);
            destroy = m_deleteOnGiveBack && m_tasksInFlight.load() == 0;
        }
        if (destroy) {
            delete this;
        }
    }
    return count;
}

void CAudioRender::finalRelease() {
    {
        std::lock_guard<std::mutex> life(m_lifeGuard);
        if (m_revivals > 0) {
            // finish took a reference again after the count had reached 0; the loop's release of
            // it comes here once more.
            --m_revivals;
            return;
        }
        m_released = true;
    }
    stopPlaying();
    if (m_tasksInFlight.load() > 0) {
        if (!onTaskThread()) {
            m_taskLoop->waitIdle();
        } else {
            std::lock_guard<std::mutex> life(m_lifeGuard);
            if (m_tasksInFlight.load() > 0) {
                m_deleteOnGiveBack = true;
                return;
            }
        }
    }
    delete this;
}

void CAudioRender::giveTaskBack() {
    std::lock_guard<std::mutex> life(m_lifeGuard);
    if (!m_released && CObject::addRef() == 1) {
        // The count had just reached 0 on another thread, whose finalRelease is yet to come.
        ++m_revivals;
    }
    m_tasksInFlight.fetch_sub(1);
}

}  // namespace quarn
