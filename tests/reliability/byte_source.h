#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace quarn::reliability {

// Arbitrary values read from a byte string: a fuzzer's input or seeded random bytes. Once the
// bytes run out every read gives 0 and exhausted() turns true.
class CByteSource {
public:
    CByteSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool exhausted() const { return m_used >= m_size; }

    uint8_t byte() { return m_used < m_size ? m_data[m_used++] : (m_used++, 0); }

    template <typename Value>
    Value raw() {
        uint8_t bytes[sizeof(Value)] = {};
        for (uint8_t& b : bytes) {
            b = byte();
        }
        Value value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

    // One of the values, chosen by the next byte.
    template <typename Value>
    Value pick(std::initializer_list<Value> values) {
        return values.begin()[byte() % values.size()];
    }

    // Mostly one of the values that matter; now and then any value at all.
    template <typename Value>
    Value interesting(std::initializer_list<Value> values) {
        return byte() % 8 == 0 ? raw<Value>() : pick(values);
    }

    bool flag() { return (byte() & 1) != 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_used = 0;
};

}  // namespace quarn::reliability
