#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

// Where the Windows build's child program runs: Wine's loader, a prefix made for it (as the Wine
// tests make theirs, tests/windows/wine_prefix.sh) and quarn-bench-wine.exe.
struct WineSetup {
    std::string loader;
    std::string prefix;
    std::string program;
    // The recording's reads of the Wine server's monitor, and so its null sink's blocks.
    int monitorMs = 10;
    // Whether the server's null sink rewinds (as hardware sinks do) or keeps every stream's first
    // frames (norewinds=1, as the Wine tests use).
    bool sinkRewinds = false;

    bool enabled() const { return !program.empty(); }
};

// A reading of the render's clock that the child printed: when (its performance counter, which
// under Wine is CLOCK_MONOTONIC_RAW, in seconds) and the clock in samples.
struct WineClockReading {
    double rawSeconds;
    int64_t clock;
};

struct WineChildOutput {
    ChildOutput output;
    std::vector<WineClockReading> readings;
};

// Runs the program under Wine with args (as runChild would run this one), headless, its home in
// the prefix, the sound server that PULSE_SERVER names. Its output is read as it comes: at its
// window_begin and window_end lines the counters of the Wine process, of the thread it named by
// measured_tid, and of the prefix's wineserver are read from /proc, and their differences added
// to the results as the Linux runs report theirs (proc_cpu_ms, proc_vcs, proc_ivcs, thread_*,
// server_*), with window_s as measured here.
WineChildOutput runWineChild(const WineSetup& wine, const std::vector<std::string>& args);

// CLOCK_MONOTONIC less CLOCK_MONOTONIC_RAW now, in seconds: what turns a Wine program's counter
// into steady_clock's time.
double steadyLessRawSeconds();
