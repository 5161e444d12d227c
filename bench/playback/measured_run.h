#pragma once

#include <string>

#include "child_process.h"
#include "run_spec.h"

// One run as its child process reported it.
struct Run {
    RunSpec spec;
    ChildOutput output;

    double value(const char* key) const {
        const auto found = output.results.find(key);
        return found == output.results.end() ? -1.0 : found->second;
    }
    // Per second of the measured window.
    double rate(const char* key) const { return value(key) / value("window_s"); }
    double switchesPerSecond(const char* prefix) const {
        const std::string base = prefix;
        return (value((base + "_vcs").c_str()) + value((base + "_ivcs").c_str())) /
               value("window_s");
    }
};

// Makes the run in a child process of program (this program when empty), which must take the
// same child arguments.
Run make(const RunSpec& spec, const std::string& program = "");

RunSpec renderSpec(RunSpec::Engine engine, int periodMs, int seconds);
