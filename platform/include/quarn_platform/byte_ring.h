#pragma once

// Wrap-around arithmetic of a looping byte ring: the DirectSound secondary buffer that plays it
// and the engine that fills it use the same three rules, so both wrap alike.

#include <algorithm>
#include <cstdint>

namespace ByteRing {

// The offset reached from offset after bytes bytes, wrapping as often as needed.
constexpr uint32_t advance(uint32_t offset, uint64_t bytes, uint32_t size) {
    if (size == 0) {
        return 0;
    }
    return static_cast<uint32_t>((offset % size + bytes % size) % size);
}

// Bytes from offset from forward to offset to: 0 when they are equal, else below size.
constexpr uint32_t distance(uint32_t from, uint32_t to, uint32_t size) {
    if (size == 0) {
        return 0;
    }
    from %= size;
    to %= size;
    return to >= from ? to - from : size - from + to;
}

// A range of the ring as at most two contiguous regions: the first from the range's offset up to
// the end of the ring, the second from the ring's start.
struct Regions {
    uint32_t first;
    uint32_t second;
};

// Splits bytes bytes from offset (both within the ring: offset < size, bytes <= size).
constexpr Regions split(uint32_t offset, uint32_t bytes, uint32_t size) {
    const uint32_t untilEnd = offset < size ? size - offset : 0;
    const uint32_t first = std::min(bytes, untilEnd);
    return {first, bytes - first};
}

}  // namespace ByteRing
