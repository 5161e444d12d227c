/*
 * Converts between raw wave format records and FormatInfo. Reading copies out the header, settles
 * the sample type from the tag or subformat, and sets valid only after every check has passed. The
 * two makers share one header routine, so the derived sizes they write follow the same rule that
 * reading checks.
 */
#include "quarn_platform/format_records.h"

#include <bit>
#include <cstring>

namespace QuarnPlatform {

namespace {

constexpr WORD kMaxChannels = 32;
constexpr WORD kExtensionSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

bool knownBits(SampleType type, WORD bits) {
    if (type == SampleType::ieeeFloat) {
        return bits == 32 || bits == 64;
    }
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The mask has as many bits set as there are channels. Other counts get 0, which doesn't make the
// format invalid.
DWORD usualMask(WORD channels) {
    switch (channels) {
        case 1:
            return 4;
        case 2:
            return 3;
        default:
            return 0;
    }
}

bool consistent(const WAVEFORMATEX& format, const FormatInfo& info) {
    // Computed in 64 bits so that a large rate can't wrap and match by accident. Stereo 32-bit at
    // 48000 needs a block of 2 * 32 / 8 = 8 and 384000 bytes per second.
    const uint64_t blockAlign = uint64_t{info.channels} * info.bits / 8;
    return info.channels >= 1 && info.channels <= kMaxChannels && info.rate >= 1 &&
           format.nBlockAlign == blockAlign &&
           uint64_t{format.nAvgBytesPerSec} == uint64_t{info.rate} * blockAlign;
}

void fillHeader(WAVEFORMATEX& format, WORD tag, WORD bits, DWORD rate, WORD channels) {
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = bits;
}

}  // namespace

FormatInfo describeFormat(const void* record, size_t bytes) {
    FormatInfo info;
    if (record == nullptr || bytes < sizeof(WAVEFORMATEX)) {
        return info;
    }
    WAVEFORMATEX format;
    // Copied rather than cast, since the caller's bytes may not be aligned for the struct.
    std::memcpy(&format, record, sizeof format);
    info.bits = format.wBitsPerSample;
    info.validBits = format.wBitsPerSample;
    info.channels = format.nChannels;
    info.blockAlign = format.nBlockAlign;
    info.rate = format.nSamplesPerSec;
    switch (format.wFormatTag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
            info.type =
                format.wFormatTag == WAVE_FORMAT_PCM ? SampleType::pcm : SampleType::ieeeFloat;
            info.channelMask = usualMask(format.nChannels);
            break;
        case WAVE_FORMAT_EXTENSIBLE: {
            // Both sizes must cover the extension: bytes bounds the copy below, while cbSize is
            // what the record says of itself.
            if (bytes < sizeof(WAVEFORMATEXTENSIBLE) || format.cbSize < kExtensionSize) {
                return info;
            }
            WAVEFORMATEXTENSIBLE extensible;
            std::memcpy(&extensible, record, sizeof extensible);
            info.extensible = true;
            info.validBits = extensible.Samples.wValidBitsPerSample;
            info.channelMask = extensible.dwChannelMask;
            if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
                info.type = SampleType::pcm;
            } else if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
                info.type = SampleType::ieeeFloat;
            } else {
                return info;
            }
            // 24 valid bits in a 32-bit container pass; 0 or 33 don't.
            if (info.validBits == 0 || info.validBits > info.bits) {
                return info;
            }
            break;
        }
        default:
            return info;
    }
    // The only place that sets valid. Earlier returns may leave other fields filled in, so callers
    // must test valid first.
    info.valid = knownBits(info.type, info.bits) && consistent(format, info);
    return info;
}

// The record's own claim, not checked against any buffer: a cbSize of 22 gives 40 bytes.
size_t claimedFormatSize(const WAVEFORMATEX& format) {
    return sizeof(WAVEFORMATEX) + format.cbSize;
}

std::vector<uint8_t> makeExtensibleFormat(SampleType type, WORD bits, DWORD rate,
                                          DWORD channelMask) {
    WAVEFORMATEXTENSIBLE format{};
    // The channel count is the number of mask bits, so mask 3 makes stereo and mask 63 six
    // channels.
    fillHeader(format.Format, WAVE_FORMAT_EXTENSIBLE, bits, rate,
               static_cast<WORD>(std::popcount(channelMask)));
    format.Format.cbSize = kExtensionSize;
    format.Samples.wValidBitsPerSample = bits;
    format.dwChannelMask = channelMask;
    format.SubFormat =
        type == SampleType::pcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    std::vector<uint8_t> bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

std::vector<uint8_t> makePlainFormat(SampleType type, WORD bits, DWORD rate, WORD channels) {
    // Zeroing leaves cbSize at 0: nothing follows the header.
    WAVEFORMATEX format{};
    fillHeader(format, type == SampleType::pcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT, bits,
               rate, channels);
    std::vector<uint8_t> bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// 8-bit PCM is unsigned with its midpoint at 0x80; the other formats are silent with all bytes
// zero.
uint8_t silenceByte(const FormatInfo& format) {
    return format.type == SampleType::pcm && format.bits == 8 ? 0x80 : 0;
}

}  // namespace QuarnPlatform
