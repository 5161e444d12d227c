#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "quarn_platform/endpoint.h"
#include "quarn_platform/performance_counter.h"

namespace quarn::test {

// A simulated device that plays to nobody, on clock.
inline std::shared_ptr<QuarnPlatform::Endpoint> makeEndpoint(QuarnPlatform::ClockMode clock) {
    return QuarnPlatform::Endpoint::create(QuarnPlatform::defaultDeviceDescription(), clock,
                                           QuarnPlatform::makeNullBackEnd());
}

// The performance counter now.
inline int64_t counterNow() {
    LARGE_INTEGER count{};
    EXPECT_EQ(QueryPerformanceCounter(&count), 1);
    return count.QuadPart;
}

// The machine's steady clock now, in the counter's nanoseconds.
inline int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace quarn::test
