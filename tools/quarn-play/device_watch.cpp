#include "device_watch.h"

#include "quarn_platform/direct_sound_truth.h"

void DeviceWatch::opened() {
    const auto streams = m_endpoint->streams();
    m_known = !streams.empty();
    if (!m_known) {
        return;
    }
    m_stream = streams.back();
    m_ring = QuarnPlatform::ringTruth(*m_endpoint, m_stream).known;
    m_engine = m_ring ? "DirectSound" : "Core Audio";
}

uint64_t DeviceWatch::underruns() const {
    if (!m_known) {
        return 0;
    }
    if (m_ring) {
        return QuarnPlatform::ringTruth(*m_endpoint, m_stream).underruns;
    }
    return m_endpoint->truth(m_stream).glitches;
}
