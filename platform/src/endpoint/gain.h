#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_platform/format_records.h"

namespace QuarnPlatform {

// Scales size bytes of whole frames in place by gain, clamping integer samples to their range
// (8-bit PCM around its midpoint 128). A gain of exactly 1 leaves the bytes as they are; 0 or less
// gives silence.
void applyGain(uint8_t* bytes, size_t size, const FormatInfo& format, float gain);

}  // namespace QuarnPlatform
