#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "rondo/render.h"

namespace quarn::reliability {

// One run of the concurrency stress on a render that the caller created: host threads push frames
// while others start and stop playback, open and close, flush, set the time and the external
// clock, set the volume and mute and change the listener (listeners that push frames, stop, close
// or replace themselves from inside onDataNeeded); then the render is closed and released, or
// released while it plays. Afterwards every frame, listener and clock of the run has its host's
// reference only, and no frame is left locked. A watchdog ends the process if any of it hangs.
struct StressOptions {
    int32_t sampleRate = 44100;
    int32_t frameBytes = 4;      // bytes of one sample frame in the render's format
    int32_t frameSamples = 441;  // samples of each pushed frame
    std::chrono::milliseconds duration{800};
    bool releaseWhilePlaying = false;
    // One millisecond of the device model, called from a thread of its own; empty when the
    // device plays by itself.
    std::function<void()> deviceTick;
};

// Takes over the caller's reference on render.
void runStress(Rondo::IAudioRender* render, const StressOptions& options);

}  // namespace quarn::reliability
