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
// since it last played; one that was not plays again as the ring holds it, an old lap, and is
// counted (see RingTruth).
//
// Everything but the constructor runs with the endpoint's mutex held.
class RingStream final : public Stream {
public:
    RingStream(std::vector<uint8_t> format, DWORD bytes, const Endpoint* owner);

    // out may be null: the bytes are then taken and counted without being copied (skip).
    uint32_t pull(uint8_t* out, uint32_t frames) override;
    bool skip(uint32_t frames, uint32_t& supplied) override;
    // The whole frames written from the cursor on and not yet played, up to the first filler.
    uint32_t framesReady() const override;
    // The attenuation as a linear factor: exactly 1 at DSBVOLUME_MAX, 0 at DSBVOLUME_MIN.
    float gain() const override;

    DWORD size() const { return static_cast<DWORD>(m_ring.size()); }
    // A device reads a ring a little ahead of its play cursor, however long the ring is: one that
    // paces itself keeps of it what it would of a buffer of 100 ms at most.
    uint32_t bufferFrames() const override {
        return std::min(size() / std::max<WORD>(format().blockAlign, 1), format().rate / 10);
    }
    DWORD playCursor() const { return m_cursor; }
    // Moves the play cursor; what was written and not yet played is given up.
    void moveCursor(DWORD offset);
    // Stores bytes at offset (offset < size, count <= size), wrapping at the end. Filler is
    // silence that a writer puts ahead of its frames, so that the ring plays silence rather than
    // an old lap should it run dry: it plays as written, but is no frame ready for playing.
    // Frames stored just behind the cursor where the ring has played what was not the writer's
    // came too late for their place (see RingTruth::lateFrames).
    void store(DWORD offset, const uint8_t* bytes, DWORD count, bool filler = false);

    LONG attenuation() const { return m_attenuation; }
    void setAttenuation(LONG attenuation) { m_attenuation = attenuation; }

    void setId(StreamId id) { m_id = id; }
    bool plays(const Endpoint* owner, StreamId id) const { return owner == m_owner && id == m_id; }
    RingTruth truth() const;

private:
    // Counts the frames of a pull that began at ring offset from, from the one that holds byte
    // fedFrom of the pull on (the first written byte ever played), by what their bytes were
    // (m_marksInPull): of those that were not all the writer's frames, the silent ones and the
    // sounding ones with stale bytes in them. Read from the ring, so that a pull that copies
    // nothing counts them too.
    void countFrames(DWORD from, size_t fedFrom, uint32_t frames);
    // How many of bytes marks from from on are mark.
    static size_t runOf(const uint8_t* from, size_t bytes, uint8_t mark);
    // Counts the frames of a store from ring offset offset that came after the device had taken
    // their place and played there what was not the writer's.
    void countLate(DWORD offset, DWORD count);
    // Frames of the ring, the last one part of a frame on a ring of no whole number of them.
    DWORD places() const {
        const WORD block = std::max<WORD>(format().blockAlign, 1);
        return (size() + block - 1) / block;
    }

    const Endpoint* m_owner;
    StreamId m_id = 0;
    std::vector<uint8_t> m_ring;
    // Per byte, since it last played: not written, written, or written as filler.
    static constexpr uint8_t kUnwritten = 0;
    static constexpr uint8_t kFrames = 1;
    static constexpr uint8_t kFiller = 2;
    std::vector<uint8_t> m_unplayed;
    DWORD m_cursor = 0;
    LONG m_attenuation = DSBVOLUME_MAX;
    bool m_fed = false;  // a written byte has played
    uint64_t m_staleBytes = 0;
    uint64_t m_underruns = 0;
    uint64_t m_dryPeriods = 0;
    uint64_t m_silentFrames = 0;
    uint64_t m_replayedFrames = 0;
    uint64_t m_lateFrames = 0;
    // The last pull's frames and where it began, and by frame whether it was counted silent or
    // replayed (kCounted), and its place then written late (kLate); empty when none was.
    static constexpr uint8_t kCounted = 1;
    static constexpr uint8_t kLate = 2;
    uint32_t m_lastPullFrames = 0;
    DWORD m_lastPullFrom = 0;
    std::vector<uint8_t> m_countedInPull;
    // Per frame of the ring: whether what played there last was not the writer's, until the
    // writer stores a frame there.
    std::vector<uint8_t> m_playedOthers;
    std::vector<uint8_t>
        m_marksInPull;  // per byte of the pull under way: its mark before it played
};

// Makes a ring known to ringTruth for as long as it lives.
void registerRing(const std::shared_ptr<RingStream>& ring);

// Runs the hold that holdUnlocks set for owner, if any.
void runUnlockHold(const Endpoint* owner);

}  // namespace QuarnPlatform
