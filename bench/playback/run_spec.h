#pragma once

#include <string>

#include <vector>
#include "feeding.h"

// One measured run, as the suite passes it to the child process that makes it.
struct RunSpec {
    enum class Kind { host, render, sdlDummy, wakes };
    enum class Engine { wasapi, directSound };

    Kind kind = Kind::render;
    Engine engine = Engine::wasapi;
    int periodMs = 10;         // the endpoint's device period; 0 is an ideal device
    bool periodSteps = false;  // a padding that falls in whole periods, as hardware's does
    // The private sound server's null sink (PULSE_SERVER names the server) instead of the
    // simulated device; periodMs and periodSteps are then the server device's own.
    bool onServer = false;
    int seconds = 30;  // of audio
    bool sampleClock = false;
    bool underLoad = false;  // every core busy
    std::string tracePath;   // where the clock error goes, when sampled
    // Host patterns: the host has a thread of its own, which feeds the render as feeding says
    // (or only reads its clock, for the listener pattern).
    bool hostThread = false;
    Feeding feeding = Feeding::listener;

    std::vector<std::string> toArgs() const;
    // Reads what toArgs wrote; false on anything else.
    static bool parse(const std::vector<std::string>& args, RunSpec& spec);
    // "WASAPI", "DirectSound", "SDL2 dummy driver", "host alone" or the thread that only wakes.
    std::string name() const;
};
