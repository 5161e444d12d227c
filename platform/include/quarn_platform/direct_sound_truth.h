#pragma once

// What the endpoint knows about a DirectSound secondary buffer beyond a stream's truth: its ring.
// A looping ring never runs short, so the endpoint's own glitch count stays 0 for it; what goes
// wrong instead is the play cursor reaching bytes that were already played and not written again.
// The ring plays them once more, as DirectSound does, and counts them.

#include <cstdint>
#include <functional>

#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/export.h"

namespace QuarnPlatform {

struct RingTruth {
    bool known = false;  // false: no secondary buffer plays as that stream (any more)
    DWORD bufferBytes = 0;
    DWORD playCursor = 0;
    LONG attenuation = 0;
    // Frames that the play cursor reached with nothing new written there since they last played,
    // after the first written frame had played: played again as the ring held them.
    uint64_t staleFrames = 0;
    uint64_t underruns = 0;  // periods that held stale frames
    // Periods that held frames not all the writer's (its filler, or stale bytes): the device ran
    // past the writes, a glitch as a short period is on a stream that is not a ring.
    uint64_t dryPeriods = 0;
    // Of the frames played after the first written frame that were not all the writer's frames
    // (stale bytes, or the filler it wrote ahead of them): those that were all silence, and those
    // that sounded with stale bytes in them (an old lap heard again). Together, the frames played
    // that were not the writer's, whatever its own frames sound like.
    uint64_t silentFrames = 0;
    uint64_t replayedFrames = 0;
    // Of those two, the frames that the device has taken and not played yet (of the period under
    // way): the frames heard that were not the writer's are the two less these.
    uint64_t notWrittenUnheard = 0;
    // Of the silent and replayed frames, those whose place the writer wrote only after the device
    // had taken it (a writer held up between its cursor read and its write): its frames there are
    // lost, and those it wrote after them play at their places. Of these, lateUnheard are not
    // played yet.
    uint64_t lateFrames = 0;
    uint64_t lateUnheard = 0;

    // The frame being heard within what the writer wrote, from the frames that the stream has
    // had heard (StreamTruth::heardFrames): those less the frames heard that were not the
    // writer's, save where they took the place of its lost frames.
    double writersFrameHeard(double heardFrames) const {
        return heardFrames -
               static_cast<double>(silentFrames + replayedFrames - notWrittenUnheard) +
               static_cast<double>(lateFrames - lateUnheard);
    }
};

// Catches the endpoint up and reports on the secondary buffer that plays as stream id on it.
QPLATFORM_API RingTruth ringTruth(Endpoint& endpoint, StreamId id);

// For tests of a writer that is held up just before its bytes land: hold runs at each Unlock of a
// secondary buffer on endpoint, on the unlocking thread, before the bytes reach the ring and with
// none of the platform's locks held. An empty hold takes it off; one endpoint's at a time.
QPLATFORM_API void holdUnlocks(const Endpoint& endpoint, std::function<void()> hold);

}  // namespace QuarnPlatform
