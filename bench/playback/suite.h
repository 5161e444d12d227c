#pragma once

#include <string>

#include "wine_child.h"

struct SuiteOptions {
    int seconds = 30;      // of audio, for the cost and clock runs
    int loadSeconds = 60;  // for the runs under load
    bool cost = true;
    bool clock = true;
    bool load = true;
    bool patterns = true;        // host patterns, each beside its host alone
    bool clockPatterns = true;   // the clock of every host pattern on every kind of device
    bool nullCost = true;        // the render's own cost beside SDL2's dummy driver, in rounds
    int rounds = 3;              // of the null cost's rows
    std::string compare;         // a program whose render rows the null cost also runs
    std::string traceDir = ".";  // where the clock error traces go
    WineSetup wine;              // the host patterns under Wine too, where set
};

// Makes each run in a process of its own (so that each peak memory is its own) and prints the
// tables; returns the exit status.
int runSuite(const SuiteOptions& options);
