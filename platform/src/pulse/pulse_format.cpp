#include "pulse_format.h"

#include <bit>
#include <string>

namespace QuarnPlatform {

namespace {

// The wave format channel bits in their order, and the server's position for each.
constexpr pa_channel_position_t kPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};
constexpr int kKnownBits = static_cast<int>(std::size(kPositions));

// The usual mask of a channel count, as plain records have it (see FormatInfo).
DWORD usualMask(unsigned channels) {
    switch (channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 4:
            return 0x33;
        case 6:
            return 0x3F;
        case 8:
            return 0x63F;
        default:
            return 0;
    }
}

std::optional<pa_sample_format_t> sampleFormatFor(const FormatInfo& format) {
    if (format.type == SampleType::ieeeFloat) {
        return format.bits == 32 ? std::optional(PA_SAMPLE_FLOAT32LE) : std::nullopt;
    }
    switch (format.bits) {
        case 8:
            return PA_SAMPLE_U8;
        case 16:
            return PA_SAMPLE_S16LE;
        case 24:
            return PA_SAMPLE_S24LE;
        // Fewer valid bits in a 32-bit container sit in its high bytes, as S32 reads them (the
        // server's S24_32 has them in the low bytes).
        case 32:
            return PA_SAMPLE_S32LE;
        default:
            return std::nullopt;
    }
}

// The mix format of a sink: its sample format, rate and channels, the mask of its positions (the
// usual one of its count when a position has no wave format bit).
std::vector<uint8_t> mixFormatOf(const pa_sample_spec& spec, const pa_channel_map& map) {
    DWORD mask = 0;
    for (unsigned c = 0; c < map.channels; ++c) {
        DWORD bit = 0;
        for (int b = 0; b < kKnownBits; ++b) {
            if (kPositions[b] == map.map[c]) {
                bit = DWORD{1} << b;
            }
        }
        if (map.map[c] == PA_CHANNEL_POSITION_MONO) {
            bit = 0x4;
        }
        mask |= bit;
    }
    if (std::popcount(mask) != spec.channels) {
        mask = usualMask(spec.channels);
    }
    SampleType type = SampleType::pcm;
    WORD bits = 16;
    switch (spec.format) {
        case PA_SAMPLE_U8:
            bits = 8;
            break;
        case PA_SAMPLE_S24LE:
            bits = 24;
            break;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S24_32LE:
            bits = 32;
            break;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            type = SampleType::ieeeFloat;
            bits = 32;
            break;
        default:
            break;  // the server converts anything else; 16-bit is what it offers widest
    }
    if (mask == 0) {
        return makePlainFormat(type, bits, spec.rate, spec.channels);
    }
    return makeExtensibleFormat(type, bits, spec.rate, mask);
}

}  // namespace

std::optional<PulseSpec> pulseSpecFor(const FormatInfo& format) {
    const std::optional<pa_sample_format_t> sample = sampleFormatFor(format);
    if (!format.valid || !sample || format.channels > PA_CHANNELS_MAX) {
        return std::nullopt;
    }
    PulseSpec out{};
    out.spec.format = *sample;
    out.spec.rate = format.rate;
    out.spec.channels = static_cast<uint8_t>(format.channels);
    if (pa_sample_spec_valid(&out.spec) == 0) {
        return std::nullopt;
    }
    const DWORD mask = format.channelMask != 0 ? format.channelMask : usualMask(format.channels);
    if (mask == 0 || std::popcount(mask) != format.channels || (mask >> kKnownBits) != 0) {
        // No positions: the server's own layout for the count.
        pa_channel_map_init_auto(&out.map, format.channels, PA_CHANNEL_MAP_DEFAULT);
        return pa_channel_map_valid(&out.map) != 0 ? std::optional(out) : std::nullopt;
    }
    pa_channel_map_init(&out.map);
    out.map.channels = out.spec.channels;
    unsigned c = 0;
    for (int b = 0; b < kKnownBits; ++b) {
        if ((mask & (DWORD{1} << b)) != 0) {
            out.map.map[c++] = format.channels == 1 ? PA_CHANNEL_POSITION_MONO : kPositions[b];
        }
    }
    return out;
}

DeviceDescription describeSink(const char* sinkName, const pa_sample_spec& spec,
                               const pa_channel_map& map) {
    DeviceDescription description = defaultDeviceDescription();
    description.name = std::string("pulse:") + sinkName;
    description.mixFormat = mixFormatOf(spec, map);
    // The default device's table (8, 16 and 32-bit PCM and 32-bit float at the five usual rates,
    // in every layout of the render's table) is what the server takes as stream formats and
    // resamples and remixes to the sink; the sink's own rate is added when it is another.
    const FormatInfo mix =
        describeFormat(description.mixFormat.data(), description.mixFormat.size());
    bool rateKnown = false;
    for (const SharedFormat& shared : description.sharedFormats) {
        rateKnown = rateKnown || shared.rate == spec.rate;
    }
    if (!rateKnown) {
        const std::vector<SharedFormat> known = description.sharedFormats;
        for (const SharedFormat& shared : known) {
            if (shared.rate == 48000) {
                description.sharedFormats.push_back(
                    {shared.type, shared.bits, spec.rate, shared.channelMask});
            }
        }
    }
    description.period = std::chrono::milliseconds(10);  // the stream's minimum request
    switch (mix.channels) {
        case 1:
            description.speakerConfig = 1;
            break;  // mono
        case 4:
            description.speakerConfig = 3;
            break;  // quad
        case 6:
            description.speakerConfig = 6;
            break;  // 5.1
        case 8:
            description.speakerConfig = 7;
            break;  // 7.1
        default:
            description.speakerConfig = 4;
            break;  // stereo
    }
    return description;
}

}  // namespace QuarnPlatform
