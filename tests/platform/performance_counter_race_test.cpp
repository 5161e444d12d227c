// The platform's performance counter read while other threads install endpoints and take them
// off: each reading is the clock of an endpoint that was installed or the machine's, never one of
// an endpoint let go of meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "counter_readings.h"
#include "quarn_platform/endpoint.h"

namespace {

using quarn::test::counterNow;
using quarn::test::makeEndpoint;
using quarn::test::steadyNow;
using QuarnPlatform::ClockMode;
using QuarnPlatform::Endpoint;

TEST(PerformanceCounterRaceTest, ReadsWhileEndpointsAreInstalledAndTakenOff) {
    constexpr int kRounds = 2000;
    const int64_t machineBefore = steadyNow();
    ASSERT_GT(machineBefore, int64_t{kRounds});
    std::atomic<bool> done{false};
    std::atomic<int64_t> strange{-1};
    std::thread reader([&] {
        while (!done.load()) {
            const int64_t count = counterNow();
            if (count > kRounds && count < machineBefore) {
                strange.store(count);
            }
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        // Each one shows its round, in nanoseconds; the last reference to it goes with the next
        // install, while the reader may hold a copy.
        std::shared_ptr<Endpoint> endpoint = makeEndpoint(ClockMode::manual);
        endpoint->advance(std::chrono::nanoseconds(round));
        QuarnPlatform::installDefaultEndpoint(std::move(endpoint));
        if (round % 3 == 0) {
            QuarnPlatform::installDefaultEndpoint(nullptr);
        }
    }
    done.store(true);
    reader.join();
    QuarnPlatform::installDefaultEndpoint(nullptr);
    EXPECT_EQ(strange.load(), -1) << "a reading that no endpoint showed";
}

}  // namespace
