#pragma once

#include "alone_feeding.h"
#include "run_spec.h"

// The runs that a child process makes; each reports its figures as "result" lines on standard
// output and returns the process's exit status.

// The host alone: the same frames made and let go at the render's pace, without a render; for
// Kind::wakes, beside a thread that only wakes every periodMs (whose figures are the thread's).
int runHostAlone(const RunSpec& spec);

// The host playing through createQuarn on a real-time null endpoint.
int runRender(const RunSpec& spec);

// The same host pattern queueing into SDL2's dummy audio driver, a device period long buffers
// (built only where SDL2 is).
int runSdlDummy(const RunSpec& spec);

// The output format of every run: 48000 Hz stereo, 16-bit PCM.
inline constexpr int32_t kRunSampleRate = 48000;
