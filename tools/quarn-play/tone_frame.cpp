#include "tone_frame.h"

#include <cstring>

ToneFrame* ToneFrame::create(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp,
                             int32_t sampleRate, std::atomic<int32_t>* live) {
    return new ToneFrame(std::move(samples), frames, timestamp, sampleRate, live);
}

ToneFrame::ToneFrame(std::vector<uint8_t> samples, int32_t frames, int64_t timestamp,
                     int32_t sampleRate, std::atomic<int32_t>* live)
    : m_samples(std::move(samples)),
      m_frames(frames),
      m_timestamp(timestamp),
      m_timeBase{1, sampleRate},
      m_live(live) {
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
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

int32_t ToneFrame::getValue(int32_t key, void* value) {
    switch (key) {
        case Zentra::kKeyTimeBase:
            std::memcpy(value, &m_timeBase, sizeof m_timeBase);
            return 0;
        case Zentra::kKeyPosition:
            std::memcpy(value, &m_timestamp, sizeof m_timestamp);
            return 0;
        case Zentra::kKeySampleCount:
            std::memcpy(value, &m_frames, sizeof m_frames);
            return 0;
        default:
            return 6;
    }
}

int32_t ToneFrame::setValue(int32_t /*key*/, const void* /*value*/) {
    return 6;
}

int32_t ToneFrame::lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) {
    *data = m_samples.data();
    if (size != nullptr) {
        *size = static_cast<int32_t>(m_samples.size());
    }
    return 0;
}

int32_t ToneFrame::unlockData() {
    return 0;
}
