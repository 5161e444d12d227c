#pragma once

#include <array>
#include <cstdint>

namespace quarn {

// A short list of 32-bit values that the capability probe fills once. Its capacity holds the
// longest list the probe can make (the fourteen layouts); an append beyond it is dropped.
class CValueList {
public:
    static constexpr int32_t kCapacity = 16;

    void clear() { m_size = 0; }
    void append(int32_t value) {
        if (m_size < kCapacity) {
            m_values[static_cast<size_t>(m_size++)] = value;
        }
    }
    int32_t size() const { return m_size; }
    int32_t operator[](int32_t index) const { return m_values[static_cast<size_t>(index)]; }

private:
    std::array<int32_t, kCapacity> m_values{};
    int32_t m_size = 0;
};

}  // namespace quarn
