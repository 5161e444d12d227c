#pragma once

#include <cstdint>

#include "keel/object.h"

namespace Zentra {

// Configuration keys, shared by the render and the frames.
enum ConfigKey : int32_t {
    kKeySampleFormat = 1,  // 32-bit: a SampleFormat code; the render's can be set
    kKeyTimeBase = 4,      // Rational (frames): num in the low half, den in the high half
    kKeyPosition = 5,      // 64-bit: position (render, read only) or timestamp (frames)
    kKeySampleRate = 15,   // 32-bit: Hz; the render's can be set
    kKeyLayout = 16,       // 32-bit: channel mask of Speaker bits; the render's can be set
    kKeySampleCount = 18,  // 32-bit: samples in 100 ms (render, read only) or in the frame (frames)
};

// Values of kKeySampleFormat: how one sample is stored. Samples are little-endian.
enum SampleFormat : int32_t {
    kSampleU8 = 2048,   // 8-bit unsigned integer PCM, 1 byte; silence is 128
    kSampleS16 = 2049,  // 16-bit signed integer PCM, 2 bytes
    kSampleS32 = 2050,  // 32-bit signed integer PCM, 4 bytes
    kSampleF32 = 2051,  // 32-bit IEEE float, 4 bytes; full scale is -1.0 to 1.0
};

// Bits of kKeyLayout, one per speaker position. A sample frame holds one sample for every set bit
// among kChannelBits, in the order of the bits, lowest first.
enum Speaker : int32_t {
    kSpeakerFrontLeft = 1,
    kSpeakerFrontRight = 2,
    kSpeakerFrontCenter = 4,
    kSpeakerLowFrequency = 8,
    kSpeakerBackLeft = 16,
    kSpeakerBackRight = 32,
    kSpeakerFrontLeftOfCenter = 64,
    kSpeakerFrontRightOfCenter = 128,
    kSpeakerBackCenter = 256,
    kSpeakerSideLeft = 512,
    kSpeakerSideRight = 1024,
};
// The bits that count as channels; higher bits of a mask are carried but add no channel.
inline constexpr uint32_t kChannelBits = 0x7FF;

// One 8-byte value entry of setValue and getSupportedValues. A 32-bit value lies in the first four
// bytes; in entries that the render writes the other four are 0.
union ConfigValue {
    int32_t i32;
    int64_t i64;
};
static_assert(sizeof(ConfigValue) == 8);

class KEEL_API IConfigurator : public Keel::IObject {
public:
    virtual int32_t setValue(int32_t key, const ConfigValue* values, int32_t count) = 0;
    // values may be null to ask for the length only; count is the capacity in, the length out.
    virtual int32_t getSupportedValues(int32_t key, ConfigValue* values, int32_t* count) = 0;
    // keys may be null to ask for the count only.
    virtual int32_t listKeys(int32_t* keys, int32_t* count) = 0;

protected:
    ~IConfigurator() = default;
};

class KEEL_API IConfig : public Keel::IObject {
public:
    // Writes the value in the key's own type: 4 bytes for 32-bit keys, 8 for key 5.
    virtual int32_t getValue(int32_t key, void* value) = 0;
    virtual int32_t listKeys(int32_t* keys, int32_t* count) = 0;

protected:
    ~IConfig() = default;
};

}  // namespace Zentra
