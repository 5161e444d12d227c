#pragma once

#include <string>

struct Options {
    double seconds = 3.0;
    double frequency = 440.0;
    std::string endpoint;  // empty: the platform's setting
    bool verbose = false;
};

// Reads the command line; false (after a message on standard error) when it cannot, or when help
// was asked for (after the usage on standard output, with help set).
bool parseOptions(int argc, char** argv, Options& options, bool& help);
