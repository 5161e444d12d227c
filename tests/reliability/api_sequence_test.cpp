// Arbitrary API sequences on the render with the test engine, from seeded random bytes: a short
// run here; QUARN_RANDOM_OPS=<operations> runs that many, over as many seeds as it takes (and
// QUARN_RANDOM_SEED=<n> starts at another seed). The fuzz target in fuzz/ drives the same
// interpreter from its input.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reliability/api_sequence.h"
#include "reliability/watchdog.h"

namespace {

constexpr size_t kOpsPerSeed = 1500;
constexpr size_t kSeedsInTheSuite = 4;
// Bytes per operation, with its arguments, on average and then some.
constexpr size_t kBytesPerOp = 8;

size_t fromEnvironment(const char* name, size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

void reportFailure(const std::string& message) {
    ADD_FAILURE() << message;
}

TEST(ApiSequenceTest, ArbitraryCallsGetTheResultsOfTheModelAndLeaveNothingBehind) {
    const size_t totalOps = fromEnvironment("QUARN_RANDOM_OPS", kOpsPerSeed * kSeedsInTheSuite);
    const size_t firstSeed = fromEnvironment("QUARN_RANDOM_SEED", 1);
    for (size_t done = 0, seed = firstSeed; done < totalOps; done += kOpsPerSeed, ++seed) {
        // Each sequence on its own limit: a long run by hand takes as long as it takes.
        quarn::reliability::CWatchdog watchdog("API sequence of seed " + std::to_string(seed),
                                               quarn::reliability::kHangLimit);
        std::mt19937 random(static_cast<uint32_t>(seed));
        std::vector<uint8_t> bytes(kOpsPerSeed * kBytesPerOp);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(random());
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        if (!quarn::reliability::runApiSequence(bytes.data(), bytes.size(), reportFailure,
                                                kOpsPerSeed)) {
            break;
        }
    }
}

}  // namespace
