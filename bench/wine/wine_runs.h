#pragma once

#include <chrono>

#include "run_spec.h"

// How long a run keeps every thread as it was after its window's end, for the parent to read their
// counters from outside before anything ends.
inline constexpr std::chrono::milliseconds kOutsideReadMs{200};

// The runs of quarn-bench-wine.exe. Each prints "result" lines, among them window_begin and
// window_end at the edges of its measured time, where the parent reads the counters of the
// process and of the thread named by measured_tid (the host's, or the playback task's) from
// Linux's /proc; it returns the exit status.

// A host pattern's thread without a render.
int runWineHostAlone(const RunSpec& spec);

// The host pattern playing through createQuarn on the system's default device, on Core Audio or
// (Core Audio refused) on DirectSound. With spec.sampleClock, a thread of its own also reads
// getTime about once a millisecond and prints each reading (see clock_readings.h).
int runWineRender(const RunSpec& spec);
