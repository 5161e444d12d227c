#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn_platform/endpoint.h"

// A stream kind for endpoint tests: plays the bytes queued into it once, at a gain the test sets.
class QueueStream : public QuarnPlatform::Stream {
public:
    using Stream::Stream;

    // Endpoint mutex held (or the stream not attached).
    void queue(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    void setGain(float gain) { m_gain = gain; }

    uint32_t pull(uint8_t* out, uint32_t frames) override {
        const size_t block = format().blockAlign;
        const size_t have = (m_bytes.size() - m_read) / block;
        const uint32_t give = have < frames ? static_cast<uint32_t>(have) : frames;
        if (give > 0) {
            std::memcpy(out, m_bytes.data() + m_read, give * block);
        }
        m_read += give * block;
        return give;
    }
    float gain() const override { return m_gain; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_read = 0;
    float m_gain = 1.0f;
};

// Bytes 1, 2, 3, ... (wrapping, never 0) so that every frame of a capture can be told apart.
inline std::vector<uint8_t> countingBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    }
    return bytes;
}
