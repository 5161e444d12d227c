#include <algorithm>
#include <cstddef>
#include <iostream>

#include "log_site.h"
#include "render/arender.h"
#include "render/clock_math.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// The playback task: keeps the device buffer at least half full from the frame queue, anchoring
// the clock to the device before every piece that it writes.
namespace quarn {

namespace {

// What lockFrame answers for a frame that threw.
constexpr int32_t kLockFailed = 1;
// How soon a device that has not started to take what was written is looked at again.
constexpr uint32_t kStartLookMs = 5;
// lockData's size starts at a mark that no host writes: a host may leave the value alone, and only
// a size that it wrote bounds the copy.
constexpr int32_t kSizeUntold = -1;

// A frame's value for key, or fallback when the frame does not give it.
template <typename Value>
Value frameValue(Zentra::IFrame& frame, int32_t key, Value fallback) {
    Value value = fallback;
    if (callHost("IFrame::getValue", kUnknownKey, [&] { return frame.getValue(key, &value); }) !=
        kOk) {
        value = fallback;
    }
    return value;
}

// lockData's answer; a frame that threw locked nothing.
bool lockFrame(Zentra::IFrame& frame, uint8_t*& data, int32_t& size) {
    return callHost("IFrame::lockData", kLockFailed,
                    [&] { return frame.lockData(kLockForReading, &data, &size); }) == kOk;
}

void unlockFrame(Zentra::IFrame& frame) {
    callHost("IFrame::unlockData", kOk, [&] { return frame.unlockData(); });
}

}  // namespace

int32_t CAudioRender::prepare() {
    return kOk;
}

int32_t CAudioRender::run() {
    m_taskThread.store(std::this_thread::get_id());
    const int32_t sampleRate = m_format.sampleRate.load();
    CLockHold hold(m_renderLock.get());
    // The stream that this run plays. A listener that closes the render and opens and plays it
    // again from inside onDataNeeded posts a new run for the new stream, with its own rate and
    // buffer size: this one then ends, and leaves the clock and the engine to it.
    m_runStream = m_stream.load();
    // A stop ends this run even when playback has started again before the run saw it: the
    // stop's own run pauses the engine in finish, and the next run starts from there.
    const uint32_t stops = m_stops.load();
    uint32_t bufferSize = m_engine->getBufferSize();
    uint32_t halfBuffer = bufferSize / 2;
    m_clockTimer->start();
    restartClockRun(sampleRate);
    while (m_state.load() == kPlaying && m_stream.load() == m_runStream &&
           m_stops.load() == stops) {
        if (deviceLost()) {
            playWhileLost(sampleRate, bufferSize, halfBuffer);
        } else {
            playOneTurn(sampleRate, bufferSize, halfBuffer);
        }
    }
    if (m_stream.load() != m_runStream) {
        return kOk;
    }
    // The clock stands still at the value it showed.
    const int64_t now = getTime();
    m_clockTimer->stop();
    setTime(now);
    return kOk;
}

void CAudioRender::finish() {
    // A listener that closed the render from inside onDataNeeded has closed the engine too:
    // there is nothing left to pause; one that opened it again has a new stream, which is not
    // this run's to pause.
    if (m_state.load() != kClosed && m_stream.load() == m_runStream) {
        const int32_t result = m_engine->reset();
        if (result != kOk) {
            QRN_LOG(3, "Cant Pause Audio Engine " << result);
        }
    }
    expectLoopRelease();
}

void CAudioRender::playOneTurn(int32_t sampleRate, uint32_t bufferSize, uint32_t halfBuffer) {
    assertHeld(m_renderLock.get());
    const uint32_t padding = m_engine->getPadding();
    followDevice(padding);
    uint32_t sleepMs = sleepMsUntil(padding, halfBuffer, sampleRate);
    if (m_heard.awaitsStart(padding, m_clockTimer->elapsedMs(), bufferSize)) {
        // The device has taken nothing of this run yet. One may hold its position still for a
        // while after its start and then take much of its buffer at once, faster than it plays
        // (Wine's DirectSound): it is looked at again soon, not when its padding would be down
        // to half at the sample rate; one that never starts, only for a buffer's time.
        sleepMs = std::min(sleepMs, kStartLookMs);
    }
    const int64_t queued = m_queuedSamples.load();
    if (padding < halfBuffer) {
        if (queued > 0) {
            fill(sampleRate, bufferSize);
        } else {
            askForData();
        }
    } else if (queued > int64_t{halfBuffer}) {
        // Enough queued: sleep until the device has played down to half.
        if (!m_wakeCondition->wait(m_renderLock.get(), clockSleepMs(sleepMs))) {
            fill(sampleRate, bufferSize);
        }
    } else {
        askWhileDeviceHolds(queued, sleepMs, sampleRate, bufferSize);
    }
}

void CAudioRender::callOnDataNeeded() {
    assertHeld(m_renderLock.get());
    m_renderLock->unlock();
    tellListener("IRenderListener::onDataNeeded",
                 [this](IRenderListener& listener) { listener.onDataNeeded(face()); });
    m_renderLock->lock();
}

void CAudioRender::askForData(bool queueRanDry) {
    callOnDataNeeded();
    if (m_state.load() != kPlaying) {
        // Stopped or closed from the listener or another thread meanwhile.
        return;
    }
    // Raised before the last look at the queue: a push that comes after it signals only once the
    // task waits (see pushFrame).
    m_awaitingData.store(true);
    const int64_t queued = m_queuedSamples.load();
    if (queueRanDry ? m_queue.size() != 0 : queued != 0) {
        m_awaitingData.store(false);
        return;
    }
    std::cout << "Waiting Samples " << static_cast<long>(queued) << std::endl;
    m_dataCondition->wait(m_renderLock.get(), kDataWaitMs);
    m_awaitingData.store(false);
}

void CAudioRender::askWhileDeviceHolds(int64_t queuedBefore, uint32_t sleepMs, int32_t sampleRate,
                                       uint32_t bufferSize) {
    callOnDataNeeded();
    if (m_state.load() != kPlaying || m_queuedSamples.load() > queuedBefore) {
        // Stopped meanwhile, or the listener queued more: decide again at once.
        return;
    }
    // The device still holds half a buffer, so the render is not short yet: a host that pushes on
    // its own schedule is not asked again before the device has played down to half. At least a
    // millisecond, for a device whose padding falls in whole periods and stays at half until the
    // next one.
    if (m_wakeCondition->wait(m_renderLock.get(), clockSleepMs(std::max<uint32_t>(sleepMs, 1)))) {
        return;
    }
    if (m_queuedSamples.load() > 0) {
        fill(sampleRate, bufferSize);
    }
}

void CAudioRender::fill(int32_t sampleRate, uint32_t bufferSize) {
    assertHeld(m_renderLock.get());
    if (m_stream.load() != m_runStream) {
        // A listener opened a new stream meanwhile: it has a run of its own, with its own buffer.
        return;
    }
    auto free = static_cast<int32_t>(bufferSize - m_engine->getPadding());
    // The sample heard before this fill's anchors, should its device turn out to be gone.
    const int64_t heard = getTime();
    const uint32_t heardMs = m_clockTimer->elapsedMs();
    int32_t failed = 0;
    if (free > 0 && !writePiece(sampleRate, bufferSize, free, failed)) {
        // The queued samples promised frames that the queue does not hold (a push whose samples
        // were counted after a flush had emptied the queue): wait for frames as when none are
        // queued, instead of turning again at once with the render lock held.
        askForData(true);
        return;
    }
    // A frame's call may have closed the render and opened a new stream, which has a run of its
    // own.
    while (free > 0 && m_stream.load() == m_runStream &&
           writePiece(sampleRate, bufferSize, free, failed)) {
    }
    if (deviceLost()) {
        // The writes may have taken a while to find it gone (a server that died answers late):
        // the clock ran on from that sample meanwhile.
        const uint32_t sinceMs = m_clockTimer->elapsedMs() - heardMs;
        onDeviceLost(saturatingAdd(heard, samplesInMs(sampleRate, sinceMs)), bufferSize);
        return;
    }
    if (deviceReturning()) {
        onDeviceBack();
    }
    if (failed > 0) {
        // Failed writes count as played: they take the time they would have played for, so that a
        // device that refuses every write does not keep the task turning with the lock held.
        const uint32_t ms = sleepMsUntil(static_cast<uint32_t>(failed), 0, sampleRate);
        m_wakeCondition->wait(m_renderLock.get(), std::max<uint32_t>(ms, 1));
    }
}

// False when the queue had no frame to write; failed grows by the samples of a failed write.
bool CAudioRender::writePiece(int32_t sampleRate, uint32_t bufferSize, int32_t& free,
                              int32_t& failed) {
    assertHeld(m_renderLock.get());
    if (!m_currentFrame) {
        // front's reference is the current frame's.
        m_currentFrame.reset(m_queue.front(&m_currentPushed));
        if (!m_currentFrame) {
            return false;
        }
        if (isStale(m_currentPushed)) {
            dropCurrentFrame();
            return true;
        }
    }
    // Every call into the frame may flush, stop or close the render: after each, the frame is
    // counted only while it is still the current one.
    const RefPtr<Zentra::IFrame> frame = RefPtr<Zentra::IFrame>::share(m_currentFrame.get());
    const auto timestamp = frameValue<int64_t>(*frame.get(), Zentra::kKeyPosition, 0);
    const auto timeBase = frameValue<Rational>(*frame.get(), Zentra::kKeyTimeBase, Rational{0, 1});
    if (!stillWriting(frame.get())) {
        return true;
    }
    // The count it was pushed with: the queued samples hold that one.
    const int32_t samples = m_currentPushed.samples;

    const int64_t framePosition =
        saturatingAdd(samplePosition(sampleRate, timeBase, timestamp), m_frameOffset);
    const uint32_t padding = m_engine->getPadding();
    anchorClock(framePosition, padding, sampleRate);
    // The room can shrink within a fill: a device that starts takes a whole period at once, more
    // than a short first piece gave it.
    free = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{bufferSize} - int64_t{padding}, 0, std::max(free, 0)));

    const auto count = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(samples) - m_frameOffset, 0, free));
    const int64_t start = static_cast<int64_t>(m_bytesPerFrame) * m_frameOffset;
    const int64_t end = start + static_cast<int64_t>(m_bytesPerFrame) * count;
    uint8_t* data = nullptr;
    int32_t size = kSizeUntold;
    const bool locked = lockFrame(*frame.get(), data, size);
    if (!stillWriting(frame.get())) {
        if (locked) {
            unlockFrame(*frame.get());
        }
        return true;
    }
    // Nothing is read beyond the bytes that the frame said it handed out, whatever its count said.
    if (!locked || (count > 0 && (data == nullptr || (size != kSizeUntold && end > size)))) {
        QRN_LOG(3, "Frame Locking Data Error");
        if (locked) {
            unlockFrame(*frame.get());
        }
        // Its data will not come: drop the frame rather than stay on it.
        if (stillWriting(frame.get())) {
            dropCurrentFrame();
        }
        return true;
    }
    const uint8_t* from = data != nullptr ? data + start : nullptr;
    const int32_t written = m_engine->write(from, static_cast<uint32_t>(count));
    if (written == kEngineDeviceLost) {
        // Nothing of the piece is written or counted: the fill ends, and the task plays on
        // without the device from this frame's position (device_recovery.cpp).
        m_loss.lost = true;
        m_loss.stream = m_runStream;
        m_loss.writtenTo = framePosition;
        free = 0;
        unlockFrame(*frame.get());
        return true;
    }
    // Silence that the device took after the padding read above and that the write found lies
    // before the piece's frames, not after them.
    countInsertedSilence();
    if (written != kOk) {
        QRN_LOG(3, "Error While Playing Samples " << count);
        failed += count;
    } else {
        m_heard.wrote(static_cast<uint32_t>(count));
    }
    // Before unlockData, which may close the stream that the samples went to.
    clockWrote(saturatingAdd(framePosition, count));
    unlockFrame(*frame.get());
    // The device has the samples whatever became of the frame; a failed write counts as played.
    free -= count;
    if (!stillWriting(frame.get())) {
        return true;
    }
    m_frameOffset += count;
    m_queuedSamples.fetch_sub(count);
    // Before the drop, whose release may flush and clear the position.
    m_position.store(framePosition);
    if (m_frameOffset >= samples) {
        dropCurrentFrame();
    }
    return true;
}

bool CAudioRender::isStale(const CPushedFrame& pushed) const {
    // A stream closed since has another format; a flush begun since is letting go of the frame.
    return pushed.stream != m_stream.load() || pushed.flushes != m_flushes.load();
}

bool CAudioRender::stillWriting(const Zentra::IFrame* frame) const {
    return m_currentFrame.get() == frame && m_stream.load() == m_runStream;
}

void CAudioRender::dropCurrentFrame() {
    assertHeld(m_renderLock.get());
    const int64_t unwritten = static_cast<int64_t>(m_currentPushed.samples) - m_frameOffset;
    if (unwritten > 0) {
        m_queuedSamples.fetch_sub(unwritten);
    }
    m_currentFrame.reset();
    m_frameOffset = 0;
    // Last: the queue's release may be the frame's last, and may call back into the render.
    m_queue.pop();
}

}  // namespace quarn
