#pragma once

#include <cstdint>

#include "keel/object.h"

namespace Zentra {

// Configuration keys, shared by the render and the frames.
enum ConfigKey : int32_t {
    kKeySampleFormat = 1,  // 32-bit: sample format code
    kKeyTimeBase = 4,      // Rational (frames): num in the low half, den in the high half
    kKeyPosition = 5,      // 64-bit: position (render) or timestamp (frames)
    kKeySampleRate = 15,   // 32-bit: Hz
    kKeyLayout = 16,       // 32-bit: channel mask
    kKeySampleCount = 18,  // 32-bit: samples in 100 ms (render) or in the frame (frames)
};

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
