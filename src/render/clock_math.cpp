#include "render/clock_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarn {

namespace {
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// 2^63 as a double: the first value beyond the int64 range.
constexpr double kTwoTo63 = 9223372036854775808.0;
}  // namespace

int64_t truncateToInt64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= kTwoTo63) {
        return kMax;
    }
    if (value < -kTwoTo63) {
        return kMin;
    }
    return static_cast<int64_t>(value);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? kMax : kMin;
    }
    return sum;
}

int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? kMax : kMin;
    }
    return difference;
}

int64_t bentLine(int64_t line, int64_t stop, int64_t gap) {
    return std::max(saturatingSub(line, gap), std::min(line, stop));
}

int64_t samplesInMs(int32_t rate, uint32_t elapsedMs) {
    // |rate| < 2^31 and ms < 2^32: the product fits in 64 bits.
    const int64_t product = static_cast<int64_t>(rate) * static_cast<int64_t>(elapsedMs);
    return truncateToInt64(static_cast<double>(product) / 1000.0 + 0.5);
}

int32_t samplesIn100Ms(int32_t rate) {
    return static_cast<int32_t>(static_cast<int64_t>(rate) * 100 / 1000);
}

int64_t samplePosition(int32_t rate, Rational timeBase, int64_t timestamp) {
    // rate x num fits in 64 bits; the product with the timestamp may not, and is then formed in
    // double, which is what the 64-bit product would have been converted to.
    const int64_t scale = static_cast<int64_t>(rate) * timeBase.num;
    int64_t product = 0;
    const double numerator = __builtin_mul_overflow(scale, timestamp, &product)
                                 ? static_cast<double>(scale) * static_cast<double>(timestamp)
                                 : static_cast<double>(product);
    if (timeBase.den == 0) {
        return numerator > 0 ? kMax : (numerator < 0 ? kMin : 0);
    }
    return truncateToInt64(numerator / timeBase.den + 0.5);
}

uint32_t sleepMsUntil(uint32_t padding, uint32_t halfBuffer, int32_t rate) {
    if (rate <= 0) {
        return 0;
    }
    const int64_t product =
        (static_cast<int64_t>(padding) - static_cast<int64_t>(halfBuffer)) * 1000;
    const int64_t sleep = truncateToInt64(static_cast<double>(product) / rate + 0.5);
    if (sleep <= 0) {
        return 0;
    }
    return sleep > kMaxSleepMs ? kMaxSleepMs : static_cast<uint32_t>(sleep);
}

}  // namespace quarn
