#include "device_watch.h"

#include "quarn_platform/direct_sound_truth.h"

namespace {

constexpr std::chrono::milliseconds kUnderrunsEvery{1000};

}  // namespace

void DeviceWatch::opened() {
    const auto streams = m_choice.endpoint->streams();
    m_known = !streams.empty();
    if (!m_known) {
        return;
    }
    m_stream = streams.back();
    m_underruns = 0;
    m_underrunsAt = {};
    m_ring = QuarnPlatform::ringTruth(*m_choice.endpoint, m_stream).known;
    m_engine = m_ring ? "DirectSound" : "Core Audio";
}

uint64_t DeviceWatch::underruns() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_known || now - m_underrunsAt < kUnderrunsEvery) {
        return m_underruns;
    }
    m_underrunsAt = now;
    m_underruns = m_ring ? QuarnPlatform::ringTruth(*m_choice.endpoint, m_stream).underruns
                         : m_choice.endpoint->truth(m_stream).glitches;
    return m_underruns;
}

std::string DeviceWatch::outputFailure() const {
    if (m_choice.wavBackEnd && m_choice.wavBackEnd->failed()) {
        return "cannot write " + m_choice.wavPath;
    }
    return {};
}
