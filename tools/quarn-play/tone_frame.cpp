/*
 * Adds reference counting and an optional live counter to a PCM frame that takes over its samples.
 * The counter goes up in the constructor and down in the destructor, so it must outlive each frame
 * that was given it.
 */
#include "tone_frame.h"

ToneFrame* ToneFrame::create(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp,
                             int32_t sampleRate, std::atomic<int32_t>* live) {
    return new ToneFrame(std::move(samples), frames, timestamp, sampleRate, live);
}

ToneFrame::ToneFrame(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp,
                     int32_t sampleRate, std::atomic<int32_t>* live)
    : PcmFrame(std::move(samples)), m_live(live) {
    describe(frames, timestamp, sampleRate);
    if (m_live != nullptr) {
        ++*m_live;
    }
}

ToneFrame::~ToneFrame() {
    if (m_live != nullptr) {
        --*m_live;
    }
}

int32_t ToneFrame::addRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t ToneFrame::release() {
    // Acquire-release order lets the deleting thread see the writes other threads made before they
    // released.
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}
