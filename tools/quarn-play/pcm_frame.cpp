/*
 * Answers the render's queries from one sample buffer and the values that describe last set.
 */
#include "pcm_frame.h"

#include <cstring>

int32_t PcmFrame::getValue(int32_t key, void* value) {
    switch (key) {
        case Zentra::kKeyTimeBase:
            // Each case copies its member's full width, so value must have room for it: eight
            // bytes for the position, four for the sample count.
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

int32_t PcmFrame::setValue(int32_t /*key*/, const void* /*value*/) {
    return 6;
}

int32_t PcmFrame::lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) {
    *data = m_samples.data();
    // The size is optional and counts the whole buffer in bytes, even when describe gave fewer
    // frames.
    if (size != nullptr) {
        *size = static_cast<int32_t>(m_samples.size());
    }
    return 0;
}

int32_t PcmFrame::unlockData() {
    return 0;
}

void PcmFrame::describe(int32_t frames, int64_t timestamp, int32_t sampleRate) {
    m_frames = frames;
    m_timestamp = timestamp;
    m_timeBase = Rational{1, sampleRate};
}
