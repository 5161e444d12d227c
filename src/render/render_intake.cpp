#include <array>
#include <utility>

#include "render/arender.h"
#include "render/lock_hold.h"
#include "render/render_codes.h"

// Frames coming in, and the flush that drops them.
//
// The queued samples are the pushed counts of the frames that are queued or on their way into
// the queue, less what the task has written of them: a push adds its frame's count before it
// queues the frame, and whoever takes the frame out (the task, a drop, a flush) takes off what
// is left of that same count. So the count never goes below 0, and a push that races a flush
// leaves neither a frame nor samples behind that the other does not account for.
namespace quarn {

int32_t CAudioRender::pushFrame(Zentra::IFrame* frame) {
    if (frame == nullptr) {
        return kBadArgument;
    }
    // Read before the state: a push that overlaps a close and the next open tags its frame with
    // the stream that was closed, and the task drops it instead of playing it in another format.
    const uint32_t stream = m_stream.load();
    // Also before the state: a flush that begins after this read drops the frame, however late it
    // reaches the queue.
    const uint32_t flushes = m_flushes.load();
    if (m_state.load() != kPlaying) {
        return kNotPlaying;
    }
    int32_t samples = 0;
    const int32_t answer = callHost("IFrame::getValue", kUnknownKey, [&] {
        return frame->getValue(Zentra::kKeySampleCount, &samples);
    });
    // A negative count is counted as the task writes it: as none.
    if (answer != kOk || samples < 0) {
        samples = 0;
    }
    m_queuedSamples.fetch_add(samples);
    if (!m_queue.push(frame, {samples, stream, flushes})) {
        m_queuedSamples.fetch_sub(samples);
        return kNoMemory;
    }
    if (m_awaitingData.load()) {
        // The task is on its way into its wait for data, past its last look at the queue: a signal
        // now would find no waiter and leave this frame queued for the whole wait. The task gives
        // the lock up only inside the wait, so once the lock is had the signal finds it there.
        CLockHold hold(m_renderLock.get());
    }
    m_dataCondition->signal();
    return kOk;
}

int32_t CAudioRender::flush() {
    // Frames are let go of outside the render lock, a batch at a time: a frame's last release may
    // call any render operation, among them close, which waits for a task that needs the lock.
    // Between two batches the task may run: it drops the frames that this flush has yet to take
    // (they were pushed before it began) and plays only those pushed since, which this flush
    // leaves queued.
    FlushBatch batch;
    RefPtr<Zentra::IFrame> current;
    uint32_t flush = 0;
    size_t taken = 0;
    {
        CLockHold hold(m_renderLock.get());
        flush = m_flushes.fetch_add(1) + 1;
        taken = takeForFlush(batch, &current, flush);
    }
    for (;;) {
        current.reset();
        for (size_t index = 0; index < taken; ++index) {
            batch[index].reset();
        }
        if (taken < batch.size()) {
            return kOk;
        }
        CLockHold hold(m_renderLock.get());
        taken = takeForFlush(batch, nullptr, flush);
    }
}

size_t CAudioRender::takeForFlush(FlushBatch& batch, RefPtr<Zentra::IFrame>* current,
                                  uint32_t flush) {
    assertHeld(m_renderLock.get());
    int64_t written = 0;
    if (current != nullptr) {
        // The current frame is the queue's front, and its written samples are off the count
        // already. It is let go of first, so that a frame's release that flushes again finds
        // nothing current.
        written = m_currentFrame ? m_frameOffset : 0;
        *current = std::move(m_currentFrame);
        m_frameOffset = 0;
        m_position.store(-1);
    }
    size_t taken = 0;
    CPushedFrame pushed;
    while (taken < batch.size()) {
        // front's reference is the batch's; pop drops the queue's.
        RefPtr<Zentra::IFrame> frame(m_queue.front(&pushed));
        // Frames pushed once this flush had begun stay, and so do those behind them.
        if (!frame || static_cast<int32_t>(pushed.flushes - flush) >= 0) {
            break;
        }
        batch[taken++] = std::move(frame);
        m_queue.pop();
        m_queuedSamples.fetch_sub(pushed.samples - std::exchange(written, 0));
    }
    return taken;
}

CAudioRender::QueueTally CAudioRender::queueTally() {
    CLockHold hold(m_renderLock.get());
    QueueTally tally;
    tally.counted = m_queuedSamples.load();
    m_queue.forEach(
        [&tally](Zentra::IFrame&, const CPushedFrame& pushed) { tally.held += pushed.samples; });
    if (m_currentFrame) {
        tally.held -= m_frameOffset;
    }
    return tally;
}

}  // namespace quarn
