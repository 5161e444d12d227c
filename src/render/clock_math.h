#pragma once

#include <cstdint>

#include "rondo/render.h"

// The render's time arithmetic. Every result is defined for every input: products are formed
// wider than 64 bits, quotients by zero and values beyond the 64-bit range saturate, and a NaN
// becomes 0.
namespace quarn {

// Truncates toward zero, clamped to the int64 range; NaN gives 0.
int64_t truncateToInt64(double value);
int64_t saturatingAdd(int64_t a, int64_t b);
int64_t saturatingSub(int64_t a, int64_t b);

// A line of the sample heard that stands once it reaches stop and runs on gap below itself once
// that passes the stand: the larger of line - gap and the smaller of line and stop.
int64_t bentLine(int64_t line, int64_t stop, int64_t gap);

// Samples at rate in elapsedMs milliseconds: rate x ms / 1000, plus 0.5, truncated.
int64_t samplesInMs(int32_t rate, uint32_t elapsedMs);

// Samples in 100 ms at rate, the division truncating.
int32_t samplesIn100Ms(int32_t rate);

// The position, in samples at rate, of a timestamp in units of timeBase:
// rate x num x timestamp / den, plus 0.5, truncated.
int64_t samplePosition(int32_t rate, Rational timeBase, int64_t timestamp);

// The longest the playback task sleeps in one wait; the device buffer holds 100 ms, so a
// sensible sleep is never near it.
inline constexpr uint32_t kMaxSleepMs = 1000;

// Milliseconds until a device holding padding frames has played down to halfBuffer:
// (padding - halfBuffer) x 1000 / rate, plus 0.5, truncated, clamped to 0..kMaxSleepMs.
// 0 when the rate is 0 or less.
uint32_t sleepMsUntil(uint32_t padding, uint32_t halfBuffer, int32_t rate);

}  // namespace quarn
