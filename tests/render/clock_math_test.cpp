/*
 * Pins down the arithmetic of the audio clock by its results at ordinary values and at the edges
 * of the integer types. The tests share no state, and the larger ones walk a table of cases. The
 * functions do not all round alike: samplesInMs and sleepMsUntil add one half before truncating,
 * while samplesIn100Ms and truncateToInt64 drop the fraction. Positions, sums and conversions that
 * leave the 64-bit range must stop at its ends instead of wrapping.
 */
#include "render/clock_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarn {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int32_t kRateMax = std::numeric_limits<int32_t>::max();

struct MsCase {
    int32_t rate;
    uint32_t ms;
    int64_t samples;
};

TEST(ClockMath, MillisecondsToSamplesRoundHalfUp) {
    // In the last row the exact quotient is 9223372030412324.865. Doubles of that size are 2
    // apart, so the nearest one ends in 324, and that is the value expected.
    const MsCase cases[] = {
        {44100, 10, 441},
        {44100, 1, 44},  // 44.1 + 0.5, truncated
        {48000, 0, 0},
        {22050, 1, 22},  // 22.05 + 0.5
        {11025, 2, 22},  // 22.05 + 0.5
        {0, 1000, 0},
        {-44100, 10, -440},  // -441 + 0.5, truncated toward zero
        {kRateMax, std::numeric_limits<uint32_t>::max(), 9223372030412324},
    };
    for (const MsCase& c : cases) {
        EXPECT_EQ(samplesInMs(c.rate, c.ms), c.samples) << c.rate << " Hz, " << c.ms << " ms";
    }
}

TEST(ClockMath, SamplesInHundredMillisecondsTruncate) {
    EXPECT_EQ(samplesIn100Ms(44100), 4410);
    EXPECT_EQ(samplesIn100Ms(22050), 2205);
    // 1102.5 loses its half here; rounding half up would give 1103.
    EXPECT_EQ(samplesIn100Ms(11025), 1102);
    EXPECT_EQ(samplesIn100Ms(0), 0);
    // Beyond the range of a 32-bit product of rate and 100.
    EXPECT_EQ(samplesIn100Ms(kRateMax), kRateMax / 10);
}

// A timestamp counts units of timeBase seconds, so 2000 at 1/1000 is 2 s, or 88200 samples at
// 44100 Hz.
struct PositionCase {
    int32_t rate;
    Rational timeBase;
    int64_t timestamp;
    int64_t position;
};

TEST(ClockMath, FramePositionAtOutputRate) {
    const PositionCase cases[] = {
        {44100, {1, 1000}, 2000, 88200},
        {48000, {1, 90000}, 90000, 48000},
        {44100, {1, 3}, 1, 14700},
        {44100, {0, 1}, 123456, 0},   // the time base of a frame that reports none
        {44100, {1, 1}, kMax, kMax},  // the 64-bit product would overflow: saturates
        {44100, {1, 1}, kMin, kMin},
        {44100, {1, 0}, 5, kMax},  // a zero denominator saturates
        {44100, {1, 0}, -5, kMin},
        {44100, {1, 0}, 0, 0},
        {0, {1, 1000}, 2000, 0},
    };
    for (const PositionCase& c : cases) {
        EXPECT_EQ(samplePosition(c.rate, c.timeBase, c.timestamp), c.position)
            << c.rate << " Hz, " << c.timeBase.num << "/" << c.timeBase.den << ", " << c.timestamp;
    }
}

TEST(ClockMath, SleepUntilHalfBufferIsBoundedAndDefined) {
    // 4410 - 2205 = 2205 samples are left to play, which take 50 ms at 44100 Hz.
    EXPECT_EQ(sleepMsUntil(4410, 2205, 44100), 50u);
    EXPECT_EQ(sleepMsUntil(2610, 2205, 44100), 9u);  // 9.18 + 0.5
    EXPECT_EQ(sleepMsUntil(2205, 2205, 44100), 0u);
    EXPECT_EQ(sleepMsUntil(100, 2205, 44100), 0u);  // below half: no sleep
    EXPECT_EQ(sleepMsUntil(4410, 2205, 0), 0u);     // no division by a zero rate
    EXPECT_EQ(sleepMsUntil(4410, 2205, -48000), 0u);
    // At 1 Hz this would be 4294967295000 ms, more than 32 bits hold, so the cap must apply before
    // the result is narrowed.
    EXPECT_EQ(sleepMsUntil(std::numeric_limits<uint32_t>::max(), 0, 1), kMaxSleepMs);
}

TEST(ClockMath, SaturatingArithmetic) {
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(saturatingAdd(kMin, -1), kMin);
    EXPECT_EQ(saturatingAdd(5, -7), -2);
    EXPECT_EQ(saturatingSub(kMin, 1), kMin);
    EXPECT_EQ(saturatingSub(kMax, -1), kMax);
    EXPECT_EQ(saturatingSub(88200, 2205), 85995);
}

// In C++, converting NaN or an out-of-range double to an integer is undefined, so these inputs
// must be caught before the cast.
TEST(ClockMath, DoubleToInt64HasNoUndefinedConversion) {
    EXPECT_EQ(truncateToInt64(std::nan("")), 0);
    EXPECT_EQ(truncateToInt64(INFINITY), kMax);
    EXPECT_EQ(truncateToInt64(-INFINITY), kMin);
    EXPECT_EQ(truncateToInt64(1e300), kMax);
    EXPECT_EQ(truncateToInt64(-1e300), kMin);
    EXPECT_EQ(truncateToInt64(-2.7), -2);
    // kMax as a double is 2^63 as well, so a check for strictly greater than it would let this
    // value through to the cast.
    EXPECT_EQ(truncateToInt64(9223372036854775807.0), kMax);  // rounds up to 2^63
}

}  // namespace
}  // namespace quarn
