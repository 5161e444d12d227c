#include <algorithm>
#include <mutex>

#include "log_site.h"
#include "render/arender.h"
#include "render/clock_math.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// The playback task while the engine's device is gone (a server that died, a device unplugged).
// It is an event, not a string of failed writes: logged once, and once more when a device plays
// again. Meanwhile the clock runs on at the sample rate from the sample last heard, the queue is
// consumed as a device would play it, never faster, the host is asked for data as on any turn,
// and the engine is reopened on whichever device is the default, every kLookEveryMs, until one
// takes the stream. Playback then goes on from the clock's sample: the host hears a gap, and its
// calls keep their results throughout.
namespace quarn {

namespace {

// One turn while lost: about the pace of the turns of a device kept half full.
constexpr uint32_t kLostTurnMs = 50;
constexpr uint32_t kLookEveryMs = 250;

}  // namespace

void CAudioRender::onDeviceLost(int64_t heard, uint32_t bufferSize) {
    assertHeld(m_renderLock.get());
    // The fill's anchors named samples that the device will never play: the clock goes on from
    // the one heard before them, and the device's unheard frames went with it; it runs on past
    // the end of what was written, but holds what it showed until then: it never goes back.
    setClockLine(heard, true);
    m_clockEnd.store(kNoClockEnd);
    m_position.store(heard);
    const uint32_t now = m_clockTimer->elapsedMs();
    m_loss.sinceMs = now;
    m_loss.accounted = std::clamp<int64_t>(saturatingSub(m_loss.writtenTo, heard), 0, bufferSize);
    if (m_loss.returning) {
        // The device of the last look failed before it played: the same loss goes on.
        m_loss.returning = false;
        m_loss.lookedAtMs = now;
        return;
    }
    // The first turn looks at once: another device may be there already.
    m_loss.lookedAtMs = now - kLookEveryMs;
    QRN_LOG(3, "Audio Device Lost " << static_cast<long>(heard));
}

void CAudioRender::onDeviceBack() {
    m_loss.returning = false;
    QRN_LOG(3, "Audio Device Back " << static_cast<long>(getTime()));
}

void CAudioRender::playWhileLost(int32_t sampleRate, uint32_t& bufferSize, uint32_t& halfBuffer) {
    assertHeld(m_renderLock.get());
    consumeWhileLost(sampleRate);
    const uint32_t now = m_clockTimer->elapsedMs();
    if (now - m_loss.lookedAtMs >= kLookEveryMs) {
        m_loss.lookedAtMs = now;
        if (reopenEngine()) {
            // The look may have taken a while: what the clock passed meanwhile is gone too.
            consumeWhileLost(sampleRate);
            m_loss.lost = false;
            m_loss.returning = true;
            bufferSize = m_engine->getBufferSize();
            halfBuffer = bufferSize / 2;
            // The new stream has written nothing: the clock follows it afresh from its first
            // piece, which the queue's consumption has brought to the clock's sample, or behind
            // it where the host fell behind meanwhile: the clock then stands until the device
            // comes up to it, as within one stream.
            restartClockRun(sampleRate, getTime());
            return;
        }
        if (m_state.load() != kPlaying) {
            return;  // stopped while the render lock was given up
        }
    }
    // As a device kept half full would, once half of 100 ms is left.
    if (m_queuedSamples.load() <= int64_t{m_bufferSamples.load() / 2}) {
        callOnDataNeeded();
        if (m_state.load() != kPlaying) {
            return;
        }
    }
    m_wakeCondition->wait(m_renderLock.get(), kLostTurnMs);
}

void CAudioRender::consumeWhileLost(int32_t sampleRate) {
    assertHeld(m_renderLock.get());
    const int64_t due = samplesInMs(sampleRate, m_clockTimer->elapsedMs() - m_loss.sinceMs);
    int64_t owed = due - m_loss.accounted;
    // What the queue cannot give is passed over, as a device plays silence when it runs short.
    m_loss.accounted = std::max(due, m_loss.accounted);
    while (owed > 0) {
        if (!m_currentFrame) {
            // front's reference is the current frame's.
            m_currentFrame.reset(m_queue.front(&m_currentPushed));
            if (!m_currentFrame) {
                return;
            }
        }
        if (isStale(m_currentPushed)) {
            dropCurrentFrame();  // it would not have played: it takes no time
            continue;
        }
        const int64_t left = int64_t{m_currentPushed.samples} - m_frameOffset;
        if (left > owed) {
            m_frameOffset += static_cast<int32_t>(owed);
            m_queuedSamples.fetch_sub(owed);
            return;
        }
        owed -= std::max<int64_t>(left, 0);
        dropCurrentFrame();
    }
}

bool CAudioRender::reopenEngine() {
    assertHeld(m_renderLock.get());
    // A look may wait for a device as open does: the host's calls go on meanwhile. The engine
    // stays the task's alone (close waits for the task to end), but for the volume calls, which
    // wait for the new stream.
    m_renderLock->unlock();
    int32_t result = kOk;
    {
        std::lock_guard<std::mutex> stream(m_engineStreamGuard);
        result = m_engine->reopen();
    }
    m_renderLock->lock();
    return result == kOk;
}

}  // namespace quarn
