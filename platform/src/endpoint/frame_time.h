#pragma once

#include <chrono>
#include <cstdint>

namespace QuarnPlatform {

// Whole frames that a span of time holds at rate, rounded down, exact for any span (no 64-bit
// overflow of span x rate).
constexpr uint64_t framesIn(std::chrono::nanoseconds span, uint64_t rate) {
    constexpr uint64_t kNsPerSecond = 1'000'000'000;
    const auto ns = static_cast<uint64_t>(span.count() < 0 ? 0 : span.count());
    return ns / kNsPerSecond * rate + ns % kNsPerSecond * rate / kNsPerSecond;
}

}  // namespace QuarnPlatform
