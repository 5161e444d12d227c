#include "render/arender.h"
#include "render/render_codes.h"

// The render's references and its destruction.
//
// The task loop takes a reference on every task that it is given. Were it counted, a render that
// plays would outlive the host's last release and play on for good. So the loop's references are
// kept apart: setPlaying takes the one that post took out of the count at once, and the loop's
// release after finish is recognised (on the loop's thread, right after finish) and leaves the
// count alone. The count is therefore the host's references alone, and the host's last release
// always reaches 0. finalRelease then stops playback and destroys the render once the loop has
// let go of it: at once on the host's thread, which waits for the loop; or, when that last release
// came from the loop's own thread (a listener inside the task), at the loop's release.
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
    if (onTaskThread() && takeLoopRelease()) {
        // The loop's reference was never counted; nobody reads what the loop's release returns.
        return 0;
    }
    return CObject::release();
}

void CAudioRender::finalRelease() {
    stopPlaying();
    if (m_loopReferences.load() > 0) {
        if (!onTaskThread()) {
            // Keel drops a task's reference before it reports the loop idle.
            m_taskLoop->waitIdle();
        } else {
            std::lock_guard<std::mutex> life(m_lifeGuard);
            if (m_loopReferences.load() > 0) {
                m_destroyAtLoopRelease = true;
                return;
            }
        }
    }
    delete this;
}

// The last thing finish does: the next release on the loop's thread is the loop dropping the
// reference that post took.
void CAudioRender::expectLoopRelease() {
    std::lock_guard<std::mutex> life(m_lifeGuard);
    ++m_loopReleasesDue;
}

// True when this release is the loop's; destroys the render when it was the last thing holding it.
bool CAudioRender::takeLoopRelease() {
    bool destroy = false;
    {
        std::lock_guard<std::mutex> life(m_lifeGuard);
        if (m_loopReleasesDue == 0) {
            return false;
        }
        --m_loopReleasesDue;
        destroy = m_loopReferences.fetch_sub(1) == 1 && m_destroyAtLoopRelease;
    }
    if (destroy) {
        delete this;
    }
    return true;
}

}  // namespace quarn
