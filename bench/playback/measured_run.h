#pragma once

#include <string>

#include "child_process.h"
#include "run_spec.h"

// One run as its child process reported it.
struct Run {
    RunSpec spec;
    ChildOutput output;
    bool wine = false;             // the Windows build under Wine, its counters read from outside
    bool wineSinkRewinds = false;  // Wine's server's null sink rewinds

    double value(const char* key) const {
        const auto found = output.results.find(key);
        return found == output.results.end() ? -1.0 : found->second;
    }
    bool has(const char* key) const { return output.results.contains(key); }
    // The child ended well, on the engine it was asked for.
    bool ranWell() const { return output.ok && value("engine_ok") != 0; }
    // Per second of the measured window, as long as the counters were read over.
    double rate(const char* key) const { return value(key) / windowSeconds(); }
    double switchesPerSecond(const char* prefix) const {
        const std::string base = prefix;
        return (value((base + "_vcs").c_str()) + value((base + "_ivcs").c_str())) / windowSeconds();
    }
    double windowSeconds() const {
        return value(has("outside_window_s") ? "outside_window_s" : "window_s");
    }
    std::string label() const { return (wine ? "Wine: " : "") + spec.name(); }
};

// Makes the run in a child process of program (this program when empty), which must take the
// same child arguments.
Run make(const RunSpec& spec, const std::string& program = "");

RunSpec renderSpec(RunSpec::Engine engine, int periodMs, int seconds);
// A render fed by a host thread of the given pattern.
RunSpec hostPatternSpec(RunSpec::Engine engine, int periodMs, int seconds, Feeding feeding);
