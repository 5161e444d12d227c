#include "device_watch.h"

#include "quarn_platform/direct_sound_truth.h"

void DeviceWatch::opened() {
    const auto streams = m_choice.endpoint->streams();
    m_known = !streams.empty();
    if (!m_known) {
        return;
    }
    m_stream = streams.back();
    m_ring = QuarnPlatform::ringTruth(*m_choice.endpoint, m_stream).known;
    m_engine = m_ring ? "DirectSound" : "Core Audio";
}

uint64_t DeviceWatch::underruns() const {
    if (!m_known) {
        return 0;
    }
    if (m_ring) {
        return QuarnPlatform::ringTruth(*m_choice.endpoint, m_stream).underruns;
    }
    return m_choice.endpoint->truth(m_stream).glitches;
}

std::string DeviceWatch::outputFailure() const {
    if (m_choice.wavBackEnd && m_choice.wavBackEnd->failed()) {
        return "cannot write " + m_choice.wavPath;
    }
    return {};
}
