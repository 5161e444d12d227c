#pragma once

#include <string>
#include <vector>

struct Options {
    std::vector<std::string> files;  // none: the tone
    double toneHz = 440.0;
    double seconds = 3.0;
    double volume = 1.0;
    bool mute = false;
    std::string endpointWords;  // checked, without a wav: word; empty: the platform's default
    std::string wavPath;        // empty: no WAV file
    bool list = false;
    bool quiet = false;
    bool verbose = false;
};

// done: it printed what was asked (--help, --version) and the player has nothing to play.
enum class ParseResult { ok, done, error };

// Reads the command line, and the endpoint setting of the environment when the command line
// names no endpoint. On an error it has written one line to standard error.
ParseResult parseOptions(int argc, char** argv, Options& options);
