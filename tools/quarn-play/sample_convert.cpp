/*
 * Turns source samples into the output format one at a time, reordering the channels on the way.
 * Integer outputs go through a full-scale 32-bit value and keep its high bits, while float output
 * is scaled from the source directly. Both paths read the source at an index made from the frame
 * and the channel order.
 */
#include "sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sample_format.h"

namespace {

// One sample as a 32-bit integer of full scale, the common ground of the integer formats.
int32_t asInt32(ReadType type, const void* in, size_t at) {
    switch (type) {
        case ReadType::int16:
            // -32768 * 65536 is -2147483648, the lowest int32_t, so no sample overflows.
            return int32_t{static_cast<const int16_t*>(in)[at]} * 65536;
        case ReadType::int32:
            return static_cast<const int32_t*>(in)[at];
        case ReadType::float32: {
            // Scaled in double because float cannot hold 2147483647. An input of 1.0 gives
            // 2147483648, one too many for int32_t, and is clamped.
            const double value = static_cast<const float*>(in)[at] * 2147483648.0;
            return static_cast<int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
        }
    }
    return 0;
}

float asFloat(ReadType type, const void* in, size_t at) {
    switch (type) {
        case ReadType::int16:
            return static_cast<float>(static_cast<const int16_t*>(in)[at]) / 32768.0f;
        case ReadType::int32:
            return static_cast<float>(static_cast<const int32_t*>(in)[at] / 2147483648.0);
        case ReadType::float32:
            return std::clamp(static_cast<const float*>(in)[at], -1.0f, 1.0f);
    }
    return 0;
}

}  // namespace

void convertSamples(ReadType type, const void* in, int64_t frames, const std::vector<int>& order,
                    int32_t sampleFormat, uint8_t* out) {
    const size_t channels = order.size();
    for (int64_t frame = 0; frame < frames; ++frame) {
        const size_t base = static_cast<size_t>(frame) * channels;
        for (size_t k = 0; k < channels; ++k) {
            // Entries of order must lie in 0 to channels - 1. With order {1, 0}, frame 3 has base
            // 6 and output channel 0 reads sample 7.
            const size_t at = base + static_cast<size_t>(order[k]);
            switch (sampleFormat) {
                case kFormatPcm8: {
                    // Unsigned, with silence at 128: a 16-bit -32768 gives -128 + 128 = 0, and
                    // 32767 gives 127 + 128 = 255.
                    const auto sample = static_cast<uint8_t>((asInt32(type, in, at) >> 24) + 128);
                    *out++ = sample;
                    break;
                }
                case kFormatPcm16: {
                    const auto sample = static_cast<int16_t>(asInt32(type, in, at) >> 16);
                    // Copied as bytes, since out need not be aligned for the sample type.
                    std::memcpy(out, &sample, sizeof sample);
                    out += sizeof sample;
                    break;
                }
                case kFormatPcm32: {
                    const int32_t sample = asInt32(type, in, at);
                    std::memcpy(out, &sample, sizeof sample);
                    out += sizeof sample;
                    break;
                }
                default: {
                    const float sample = asFloat(type, in, at);
                    std::memcpy(out, &sample, sizeof sample);
                    out += sizeof sample;
                    break;
                }
            }
        }
    }
}
