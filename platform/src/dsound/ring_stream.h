#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn_platform/direct_sound.h"
#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The bytes of a secondary buffer as the endpoint plays them: a looping ring read from the play
// cursor, one period per pull, wrapping at its end. Every byte remembers whether it was written
// since it last played; one that was not plays as silence and is counted (see RingTruth).
//
// Everything but the constructor runs with the endpoint's mutex held.
class RingStream final : public Stream {
public:
    RingStream(std::vector<uint8_t> format, DWORD bytes, const Endpoint* owner);

    // out may be null: the bytes are then taken and counted without being copied (skip).
    uint32_t pull(uint8_t* out, uint32_t frames) override;
    bool skip(uint32_t frames, uint32_t& supplied) override;
    // The whole frames written from the cursor on and not yet played.
    uint32_t framesReady() const override;
    // The attenuation as a linear factor: exactly 1 at DSBVOLUME_MAX, 0 at DSBVOLUME_MIN.
    float gain() const override;

    DWORD size() const { return static_cast<DWORD>(m_ring.size()); }
    uint32_t bufferFrames() const override {
        return size() / std::max<WORD>(format().blockAlign, 1);
    }
    DWORD playCursor() const { return m_cursor; }
    // Moves the play cursor; what was written and not yet played is given up.
    void moveCursor(DWORD offset);
    // Stores bytes at offset (offset < size, count <= size), wrapping at the end.
    void store(DWORD offset, const uint8_t* bytes, DWORD count);

    LONG attenuation() const { return m_attenuation; }
    void setAttenuation(LONG attenuation) { m_attenuation = attenuation; }

    void setId(StreamId id) { m_id = id; }
    bool plays(const Endpoint* owner, StreamId id) const { return owner == m_owner && id == m_id; }
    RingTruth truth() const;

private:
    const Endpoint* m_owner;
    StreamId m_id = 0;
    std::vector<uint8_t> m_ring;
    std::vector<uint8_t> m_unplayed;  // per byte: written since it last played
    DWORD m_cursor = 0;
    LONG m_attenuation = DSBVOLUME_MAX;
    bool m_fed = false;  // a written byte has played
    uint64_t m_staleBytes = 0;
    uint64_t m_underruns = 0;
};

// Makes a ring known to ringTruth for as long as it lives.
void registerRing(const std::shared_ptr<RingStream>& ring);

}  // namespace QuarnPlatform
