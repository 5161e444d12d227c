/*
 * Changes the loudness of a buffer of samples in place. applyGain first settles the gains that
 * need no arithmetic, then picks a loop by sample type and width. The integer loops compute in
 * double, round, and clamp before storing, so a sample that grows too loud stays at the limit
 * instead of wrapping round.
 */
#include "gain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace QuarnPlatform {

namespace {

template <typename Sample>
void scaleFloats(uint8_t* bytes, size_t size, double gain) {
    for (size_t at = 0; at + sizeof(Sample) <= size; at += sizeof(Sample)) {
        Sample sample;
        // Copied through memcpy because bytes need not be aligned for Sample.
        std::memcpy(&sample, bytes + at, sizeof sample);
        sample = static_cast<Sample>(sample * gain);
        std::memcpy(bytes + at, &sample, sizeof sample);
    }
}

// Little-endian signed integers of width bytes, sign-extended into 64 bits.
int64_t readSigned(const uint8_t* at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value |= uint64_t{at[i]} << (8 * i);
    }
    // Puts the sample's sign bit at bit 63, so that the shift back copies it downwards: FE FF at
    // width 2 reads as 0xFFFE and becomes -2. width must be 1 to 8.
    const unsigned shift = static_cast<unsigned>(64 - 8 * width);
    return static_cast<int64_t>(value << shift) >> shift;
}

void writeSigned(uint8_t* at, size_t width, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    for (size_t i = 0; i < width; ++i) {
        at[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

void scaleIntegers(uint8_t* bytes, size_t size, size_t width, double gain) {
    // At width 2 top is 32768, so 20000 at gain 2 becomes 40000 and is stored as 32767.
    const double top = std::ldexp(1.0, static_cast<int>(8 * width - 1));
    for (size_t at = 0; at + width <= size; at += width) {
        const double scaled = std::round(static_cast<double>(readSigned(bytes + at, width)) * gain);
        writeSigned(bytes + at, width, static_cast<int64_t>(std::clamp(scaled, -top, top - 1)));
    }
}

void scaleUnsigned8(uint8_t* bytes, size_t size, double gain) {
    for (size_t at = 0; at < size; ++at) {
        const double scaled = std::round((bytes[at] - 128.0) * gain) + 128.0;
        bytes[at] = static_cast<uint8_t>(std::clamp(scaled, 0.0, 255.0));
    }
}

}  // namespace

void applyGain(uint8_t* bytes, size_t size, const FormatInfo& format, float gain) {
    if (gain == 1.0f) {
        return;
    }
    // Negated so that a NaN gain also ends in silence.
    if (!(gain > 0.0f)) {
        std::memset(bytes, silenceByte(format), size);
        return;
    }
    if (format.type == SampleType::ieeeFloat) {
        if (format.bits == 64) {
            scaleFloats<double>(bytes, size, gain);
        } else {
            scaleFloats<float>(bytes, size, gain);
        }
    } else if (format.bits == 8) {
        scaleUnsigned8(bytes, size, gain);
    } else {
        scaleIntegers(bytes, size, format.bits / 8u, gain);
    }
}

}  // namespace QuarnPlatform
