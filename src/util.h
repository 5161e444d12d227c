#pragma once

// Translation between the engines' format record and the platform's wave format records.
// toWaveFormat always builds the extensible form with the record's mask; fromWaveFormat also
// reads the plain PCM and IEEE-float forms, whose mask follows from the channel count. Both work
// on their arguments only and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio_engine.h"
#include "audio_platform.h"
#include "log_site.h"

namespace quarn {

// The engines' getSampleFormats: 2049, 2050, 2051, 2048 through codes and *count (capacity in,
// length out). A null codes asks for the length only; 3 when the capacity is below 4, 2 when count
// is null.
inline int32_t listSampleFormats(int32_t* codes, uint32_t* count) {
    constexpr int32_t kCodes[] = {kSampleS16, kSampleS32, kSampleF32, kSampleU8};
    constexpr uint32_t kCount = sizeof kCodes / sizeof kCodes[0];
    if (count == nullptr) {
        return kEngineBadArgument;
    }
    if (codes == nullptr) {
        *count = kCount;
        return kEngineOk;
    }
    if (*count < kCount) {
        *count = kCount;
        return kEngineShortList;
    }
    std::memcpy(codes, kCodes, sizeof kCodes);
    *count = kCount;
    return kEngineOk;
}

// The sample format code of an integer PCM container of bits bits; 0 when no code has it.
inline int32_t pcmSampleFormat(WORD bits) {
    switch (bits) {
        case 8:
            return kSampleU8;
        case 16:
            return kSampleS16;
        case 32:
            return kSampleS32;
        default:
            return 0;
    }
}

// The mask of a plain record, which carries none: front centre for mono, front left and right for
// stereo; 0 for any other channel count.
inline int32_t plainLayout(WORD channels) {
    switch (channels) {
        case 1:
            return 4;
        case 2:
            return 3;
        default:
            return 0;
    }
}

}  // namespace quarn

// Fills all 40 bytes of wave from format: 0, or 6 for an unknown sample format code, in which
// case both bit fields, the block size, the byte rate and the subformat are 0 (such a record must
// not reach the platform). Logs nothing.
inline int32_t toWaveFormat(WAVEFORMATEXTENSIBLE& wave, const AudioFormat& format) {
    std::memset(&wave, 0, sizeof wave);
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Format.nSamplesPerSec = static_cast<DWORD>(format.sampleRate);

    int32_t result = kEngineOk;
    WORD bits = 0;
    switch (format.sampleFormat) {
        case kSampleU8:
            bits = 8;
            wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            break;
        case kSampleS16:
            bits = 16;
            wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            break;
        case kSampleS32:
            bits = 32;
            wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
            break;
        case kSampleF32:
            bits = 32;
            wave.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
            break;
        default:
            result = kEngineUnsupported;
            break;
    }
    wave.Format.wBitsPerSample = bits;
    wave.Samples.wValidBitsPerSample = bits;
    wave.dwChannelMask = static_cast<DWORD>(format.layout);
    wave.Format.nChannels = static_cast<WORD>(quarn::channelCount(format.layout));
    wave.Format.nBlockAlign = static_cast<WORD>(wave.Format.nChannels * bits / 8);
    // Unsigned 64-bit, narrowed: a rate too large for the byte rate gives an inconsistent record
    // that the platform refuses, never undefined arithmetic.
    wave.Format.nAvgBytesPerSec =
        static_cast<DWORD>(uint64_t{wave.Format.nSamplesPerSec} * wave.Format.nBlockAlign);
    return result;
}

// Reads the bytes bytes of a wave format record at wave into format: 0, or 6 when it cannot be
// expressed, with one level-3 message per refusal. Fields that a path does not reach keep the
// caller's values. The record is never read past bytes: one shorter than its tag needs (18 bytes,
// or 40 for the extensible form) is refused.
inline int32_t fromWaveFormat(const WAVEFORMATEX* wave, size_t bytes, AudioFormat& format) {
    if (wave == nullptr || bytes < sizeof(WAVEFORMATEX)) {
        QRN_LOG(3, "Unsupported wave format size, = " << static_cast<unsigned short>(bytes));
        return kEngineUnsupported;
    }
    const WAVEFORMATEX plain = *wave;
    switch (plain.wFormatTag) {
        case WAVE_FORMAT_PCM: {
            int32_t result = kEngineOk;
            if (const int32_t code = quarn::pcmSampleFormat(plain.wBitsPerSample); code != 0) {
                format.sampleFormat = code;
            } else {
                QRN_LOG(3, "Unsupported WAVE_FORMAT_PCM wBitsPerSample, = "
                               << static_cast<unsigned short>(plain.wBitsPerSample));
                result = kEngineUnsupported;
            }
            format.sampleRate = static_cast<int32_t>(plain.nSamplesPerSec);
            if (const int32_t layout = quarn::plainLayout(plain.nChannels); layout != 0) {
                format.layout = layout;
                return result;
            }
            QRN_LOG(3, "Unsupported WAVE_FORMAT_PCM nChannels, = "
                           << static_cast<unsigned short>(plain.nChannels));
            return kEngineUnsupported;
        }
        case WAVE_FORMAT_IEEE_FLOAT: {
            int32_t result = kEngineOk;
            if (plain.wBitsPerSample == 32) {
                format.sampleFormat = kSampleF32;
            } else {
                QRN_LOG(3, "Unsupported WAVE_FORMAT_IEEE_FLOAT wBitsPerSample, = "
                               << static_cast<unsigned short>(plain.wBitsPerSample));
                result = kEngineUnsupported;
            }
            if (const int32_t layout = quarn::plainLayout(plain.nChannels); layout != 0) {
                format.layout = layout;
            } else {
                QRN_LOG(3, "Unsupported WAVE_FORMAT_IEEE_FLOAT nChannels, = "
                               << static_cast<unsigned short>(plain.nChannels));
                result = kEngineUnsupported;
            }
            format.sampleRate = static_cast<int32_t>(plain.nSamplesPerSec);
            return result;
        }
        case WAVE_FORMAT_EXTENSIBLE: {
            if (bytes < sizeof(WAVEFORMATEXTENSIBLE)) {
                QRN_LOG(3,
                        "Unsupported wave format size, = " << static_cast<unsigned short>(bytes));
                return kEngineUnsupported;
            }
            WAVEFORMATEXTENSIBLE extensible;
            std::memcpy(&extensible, wave, sizeof extensible);
            int32_t result = kEngineOk;
            format.sampleRate = static_cast<int32_t>(plain.nSamplesPerSec);
            if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
                if (const int32_t code = quarn::pcmSampleFormat(plain.wBitsPerSample); code != 0) {
                    format.sampleFormat = code;
                } else {
                    QRN_LOG(3, "Unsupported KSDATAFORMAT_SUBTYPE_PCM wBitsPerSample, = "
                                   << static_cast<unsigned short>(plain.wBitsPerSample));
                    result = kEngineUnsupported;
                }
            } else if (extensible.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
                if (plain.wBitsPerSample == 32) {
                    format.sampleFormat = kSampleF32;
                } else {
                    QRN_LOG(3, "Unsupported KSDATAFORMAT_SUBTYPE_IEEE_FLOAT wBitsPerSample, = "
                                   << static_cast<unsigned short>(plain.wBitsPerSample));
                    result = kEngineUnsupported;
                }
            } else {
                QRN_LOG(3, "Unsupported SubFormat, Data1 = " << extensible.SubFormat.Data1);
                result = kEngineUnsupported;
            }
            format.layout = static_cast<int32_t>(extensible.dwChannelMask);
            return result;
        }
        default:
            QRN_LOG(3,
                    "Unsupported wFormatTag, = " << static_cast<unsigned short>(plain.wFormatTag));
            return kEngineUnsupported;
    }
}

// The same for a record whose size is the one it claims: 18 bytes plus cbSize, as the platform
// hands records out.
inline int32_t fromWaveFormat(const WAVEFORMATEX& wave, AudioFormat& format) {
    return fromWaveFormat(&wave, sizeof(WAVEFORMATEX) + wave.cbSize, format);
}
