/*
 * Serves the host's configuration calls from individually loaded and stored fields, without taking
 * the render lock, so values set by separate calls are not seen as one change. Setting the rate
 * also updates the buffer's sample count, which can be read back but not set.
 */
#include <cstring>

#include "render/arender.h"
#include "render/clock_math.h"
#include "render/render_codes.h"

// The configuration keys: the format record that the host sets, and the values it reads.
namespace quarn {

int32_t CAudioRender::setValue(int32_t key, const Zentra::ConfigValue* values, int32_t count) {
    if (count != 1 || values == nullptr) {
        return kBadArgument;
    }
    const int32_t value = values[0].i32;
    switch (key) {
        case Zentra::kKeySampleFormat:
            m_format.sampleFormat.store(value);
            return kOk;
        case Zentra::kKeySampleRate:
            m_format.sampleRate.store(value);
            // The sample count depends on the rate, so it is renewed with it; getValue reports it
            // under kKeySampleCount.
            m_bufferSamples.store(samplesIn100Ms(value));
            return kOk;
        case Zentra::kKeyLayout:
            m_format.layout.store(value);
            return kOk;
        default:
            return kUnknownKey;
    }
}

int32_t CAudioRender::getSupportedValues(int32_t key, Zentra::ConfigValue* values, int32_t* count) {
    if (count == nullptr || *count < 0) {
        return kBadArgument;
    }
    if (values != nullptr) {
        // Clears the caller's full capacity before the key is looked up, so a failed call leaves
        // zeros there, not stale values.
        std::memset(values, 0, static_cast<size_t>(*count) * sizeof(Zentra::ConfigValue));
    }
    const CValueList* list = nullptr;
    switch (key) {
        case Zentra::kKeySampleFormat:
            list = &m_sampleFormats;
            break;
        case Zentra::kKeySampleRate:
            list = &m_sampleRates;
            break;
        case Zentra::kKeyLayout:
            list = &m_layouts;
            break;
        default:
            *count = 0;
            return kUnknownKey;
    }
    const int32_t length = list->size();
    int32_t result = kOk;
    // A null array asks only for the length and succeeds. An array too short gets no entries: with
    // room for 2 of 3 values, the call returns kBadArgument and sets the count to 3.
    if (values != nullptr && *count < length) {
        result = kBadArgument;
    } else if (values != nullptr) {
        for (int32_t index = 0; index < length; ++index) {
            values[index].i32 = (*list)[index];
        }
    }
    *count = length;
    return result;
}

int32_t CAudioRender::getValue(int32_t key, void* value) {
    if (value == nullptr) {
        return kNoPlace;
    }
    int32_t value32 = 0;
    switch (key) {
        case Zentra::kKeySampleFormat:
            value32 = m_format.sampleFormat.load();
            break;
        case Zentra::kKeySampleRate:
            value32 = m_format.sampleRate.load();
            break;
        case Zentra::kKeyLayout:
            value32 = m_format.layout.load();
            break;
        case Zentra::kKeySampleCount:
            value32 = m_bufferSamples.load();
            break;
        // The position takes 8 bytes at value, where the other keys take 4, so it is copied here
        // and skips the shared copy below.
        case Zentra::kKeyPosition: {
            const int64_t position = m_position.load();
            std::memcpy(value, &position, sizeof(position));
            return kOk;
        }
        default:
            return kUnknownKey;
    }
    std::memcpy(value, &value32, sizeof(value32));
    return kOk;
}

int32_t CAudioRender::getConfig(Zentra::IConfig** config) {
    if (config == nullptr) {
        return kNoPlace;
    }
    // The caller receives this same object with a reference of its own to release.
    addRef();
    *config = this;
    return kOk;
}

}  // namespace quarn
