#pragma once

#include <string>

struct SuiteOptions {
    int seconds = 30;      // of audio, for the cost and clock runs
    int loadSeconds = 60;  // for the runs under load
    bool cost = true;
    bool clock = true;
    bool load = true;
    bool patterns = true;        // host patterns, each beside its host alone
    bool clockPatterns = true;   // the clock of every host pattern on every kind of device
    std::string traceDir = ".";  // where the clock error traces go
};

// Makes each run in a process of its own (so that each peak memory is its own) and prints the
// tables; returns the exit status.
int runSuite(const SuiteOptions& options);
