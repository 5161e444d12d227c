#pragma once

// Reading and building wave format records on the platform's side: what a record describes, and
// records for device descriptions and tests. A record is judged by its bytes, so a short or
// inconsistent one is recognised instead of read past its end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn_platform/export.h"
#include "quarn_platform/wave_format.h"

namespace QuarnPlatform {

enum class SampleType : uint8_t { pcm, ieeeFloat };

// What a wave format record describes, plain or extensible alike.
struct FormatInfo {
    bool valid = false;       // false: too short, inconsistent or of an unknown kind
    bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE
    SampleType type = SampleType::pcm;
    WORD bits = 0;       // container bits of one sample
    WORD validBits = 0;  // bits of precision (== bits for plain records)
    WORD channels = 0;
    WORD blockAlign = 0;  // bytes per frame
    DWORD rate = 0;
    // The record's mask; for a plain record the usual one of its channel count (1: front centre,
    // 2: front left and right, otherwise 0).
    DWORD channelMask = 0;
};

// Valid records: PCM of 8, 16, 24 or 32 bits and IEEE float of 32 or 64 bits, plain or extensible,
// with 1 to 32 channels, a rate of 1 Hz or more, nBlockAlign == channels x bits / 8 and
// nAvgBytesPerSec == rate x nBlockAlign; an extensible record needs 40 bytes, cbSize >= 22, one
// of the two subformats and valid bits of 1 to bits (its mask is taken as it is).
QPLATFORM_API FormatInfo describeFormat(const void* record, size_t bytes);

// The size a record claims: 18 bytes plus cbSize (trusted, as the platform's callers are).
QPLATFORM_API size_t claimedFormatSize(const WAVEFORMATEX& format);

// A consistent extensible record (40 bytes), valid bits equal to the container bits; the channel
// count is the number of bits of mask.
QPLATFORM_API std::vector<uint8_t> makeExtensibleFormat(SampleType type, WORD bits, DWORD rate,
                                                        DWORD channelMask);

// A consistent plain record (18 bytes, cbSize 0).
QPLATFORM_API std::vector<uint8_t> makePlainFormat(SampleType type, WORD bits, DWORD rate,
                                                   WORD channels);

// The byte of silence of a format: 0x80 for 8-bit PCM, else 0.
QPLATFORM_API uint8_t silenceByte(const FormatInfo& format);

}  // namespace QuarnPlatform
