#include "support/test_frame.h"

#include <cstring>

#include "zentra/config.h"

namespace quarn::test {

CTestFrame* CTestFrame::create(int32_t samples, int32_t bytesPerFrame, uint8_t seed) {
    return new CTestFrame(samples, bytesPerFrame, seed);
}

CTestFrame::CTestFrame(int32_t samples, int32_t bytesPerFrame, uint8_t seed) : m_samples(samples) {
    const int64_t size = samples > 0 ? static_cast<int64_t>(samples) * bytesPerFrame : 0;
    m_bytes.resize(static_cast<size_t>(size));
    for (size_t index = 0; index < m_bytes.size(); ++index) {
        m_bytes[index] = static_cast<uint8_t>(seed + index);
    }
}

int32_t CTestFrame::getValue(int32_t key, void* value) {
    if (m_failingKeys.count(key) != 0) {
        return 1;
    }
    switch (key) {
        case Zentra::kKeySampleCount:
            std::memcpy(value, &m_samples, sizeof(m_samples));
            return 0;
        case Zentra::kKeyPosition:
            std::memcpy(value, &m_timestamp, sizeof(m_timestamp));
            return 0;
        case Zentra::kKeyTimeBase:
            std::memcpy(value, &m_timeBase, sizeof(m_timeBase));
            return 0;
        default:
            return 6;
    }
}

int32_t CTestFrame::setValue(int32_t /*key*/, const void* /*value*/) {
    return 6;
}

int32_t CTestFrame::lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) {
    ++m_locks;
    if (m_failLock) {
        return 1;
    }
    *data = m_bytes.data();
    *size = static_cast<int32_t>(m_bytes.size());
    return 0;
}

int32_t CTestFrame::unlockData() {
    ++m_unlocks;
    return 0;
}

CTestFrame& CTestFrame::withTimestamp(int64_t timestamp, Rational timeBase) {
    m_timestamp = timestamp;
    m_timeBase = timeBase;
    return *this;
}

CTestFrame& CTestFrame::failingKey(int32_t key) {
    m_failingKeys.insert(key);
    return *this;
}

CTestFrame& CTestFrame::failingLock() {
    m_failLock = true;
    return *this;
}

}  // namespace quarn::test
