#pragma once

// What a test pushes and what the device played, compared frame by frame once the device's
// silence is taken out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::test {

inline bool isSilentFrame(const uint8_t* frame, size_t frameSize, uint8_t silence) {
    return std::all_of(frame, frame + frameSize,
                       [silence](uint8_t byte) { return byte == silence; });
}

// frames frames that no shift, repetition or loss leaves unchanged (a pseudo-random series), none
// of them silence, so that taking the silence out of what was played leaves exactly what was
// written. seed tells series apart.
inline std::vector<uint8_t> soundingSeries(size_t frames, size_t frameSize, uint8_t silence,
                                           uint32_t seed = 0x9E3779B9u) {
    std::vector<uint8_t> bytes(frames * frameSize);
    uint32_t state = seed | 1u;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    for (size_t at = 0; at < bytes.size(); at += frameSize) {
        if (isSilentFrame(bytes.data() + at, frameSize, silence)) {
            bytes[at] = static_cast<uint8_t>(silence + 1);
        }
    }
    return bytes;
}

// The frames of bytes that are not silence, in order.
inline std::vector<uint8_t> soundingFrames(const std::vector<uint8_t>& bytes, size_t frameSize,
                                           uint8_t silence, size_t from = 0) {
    std::vector<uint8_t> kept;
    for (size_t at = from; at + frameSize <= bytes.size(); at += frameSize) {
        if (!isSilentFrame(bytes.data() + at, frameSize, silence)) {
            kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + frameSize));
        }
    }
    return kept;
}

// Frames of silence between the first and the last frame that sounds, from byte from on.
inline size_t silenceWithin(const std::vector<uint8_t>& bytes, size_t frameSize, uint8_t silence,
                            size_t from = 0) {
    size_t silent = 0;
    size_t silentSinceSound = 0;
    bool sounded = false;
    for (size_t at = from; at + frameSize <= bytes.size(); at += frameSize) {
        if (isSilentFrame(bytes.data() + at, frameSize, silence)) {
            silentSinceSound += sounded ? 1 : 0;
        } else {
            silent += silentSinceSound;
            silentSinceSound = 0;
            sounded = true;
        }
    }
    return silent;
}

}  // namespace quarn::test
