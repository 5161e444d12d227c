/*
 * Answers two interfaces' key listings from two constant tables through one shared helper. Each
 * face passes its own table and the code to return when the caller's array is too short; nothing
 * else differs.
 */
#include "render/render_faces.h"

#include <array>
#include <span>

#include "render/render_codes.h"

namespace quarn {

namespace {

constexpr std::array<int32_t, 3> kSettableKeys = {Zentra::kKeySampleFormat, Zentra::kKeySampleRate,
                                                  Zentra::kKeyLayout};
constexpr std::array<int32_t, 5> kReadableKeys = {Zentra::kKeySampleFormat, Zentra::kKeySampleRate,
                                                  Zentra::kKeyLayout, Zentra::kKeySampleCount,
                                                  Zentra::kKeyPosition};

// A short array leaves the count as it was; a null array asks for the length only.
int32_t listKeyTable(std::span<const int32_t> table, int32_t tooShort, int32_t* keys,
                     int32_t* count) {
    // The count is read even when keys is null, so a length query must also pass in a value of 0
    // or more.
    if (count == nullptr || *count < 0) {
        return kBadArgument;
    }
    const auto length = static_cast<int32_t>(table.size());
    // For the five readable keys, a capacity of 3 stops here with no key copied; a capacity of 8
    // gets five keys and a count of 5.
    if (keys != nullptr && *count < length) {
        return tooShort;
    }
    *count = length;
    if (keys != nullptr) {
        for (int32_t index = 0; index < length; ++index) {
            keys[index] = table[static_cast<size_t>(index)];
        }
    }
    return kOk;
}

}  // namespace

int32_t CRenderFace::listKeys(int32_t* keys, int32_t* count) {
    return listKeyTable(kSettableKeys, kBadArgument, keys, count);
}

int32_t CConfigFace::listKeys(int32_t* keys, int32_t* count) {
    return listKeyTable(kReadableKeys, kCapacityTooSmall, keys, count);
}

}  // namespace quarn
