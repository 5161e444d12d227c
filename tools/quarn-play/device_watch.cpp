#include "device_watch.h"

#include "quarn_platform/direct_sound_truth.h"

namespace {

constexpr std::chrono::milliseconds kUnderrunsEvery{1000};
constexpr std::chrono::milliseconds kLookEvery{500};
// A server that accepts and says nothing holds the player up no longer than this.
constexpr std::chrono::milliseconds kLookTimeout{200};

}  // namespace

void DeviceWatch::opened() {
    // A render opened after a loss plays on the server found meanwhile.
    if (m_found && !m_found->streams().empty()) {
        m_endpoint = std::move(m_found);
        m_found.reset();
    }
    m_underrunsBefore += m_underruns;
    m_underruns = 0;
    const auto streams = m_endpoint->streams();
    m_known = !streams.empty();
    if (!m_known) {
        return;
    }
    m_stream = streams.back();
    m_underrunsAt = {};
    m_ring = QuarnPlatform::ringTruth(*m_endpoint, m_stream).known;
    m_engine = m_ring ? "DirectSound" : "Core Audio";
}

uint64_t DeviceWatch::underruns() {
    const auto now = std::chrono::steady_clock::now();
    if (m_known && now - m_underrunsAt >= kUnderrunsEvery && !m_endpoint->lost()) {
        m_underrunsAt = now;
        m_underruns = m_ring ? QuarnPlatform::ringTruth(*m_endpoint, m_stream).underruns
                             : m_endpoint->glitches(m_stream);
    }
    return m_underrunsBefore + m_underruns;
}

std::string DeviceWatch::outputFailure() const {
    if (m_choice.wavBackEnd && m_choice.wavBackEnd->failed()) {
        return "cannot write " + m_choice.wavPath;
    }
    return {};
}

bool DeviceWatch::lost() {
    if (!m_endpoint->lost()) {
        return false;
    }
    // The render took the stream on the server found: watch that one.
    if (m_found && !m_found->lost() && !m_found->streams().empty()) {
        opened();
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_choice.reconnect || (m_found && !m_found->lost()) || now - m_lookedAt < kLookEvery) {
        return true;
    }
    m_lookedAt = now;
    m_found = m_choice.reconnect(kLookTimeout);
    if (m_found) {
        QuarnPlatform::installDefaultEndpoint(m_found);
    }
    return true;
}
