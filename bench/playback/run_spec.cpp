/*
 * Turns a run's description into eleven words for a child process and back again, and names the
 * run for the tables. The two directions agree by position alone, so a field added, dropped or
 * moved in one has to change in the other, along with the count that parse checks.
 */
#include "run_spec.h"

#include <cstdlib>

#include "runs.h"

std::vector<std::string> RunSpec::toArgs() const {
    // A dash holds the place of an unset flag or path, so that the count stays at eleven.
    std::vector<std::string> args = {
        kind == Kind::host       ? "host"
        : kind == Kind::sdlDummy ? "sdl"
        : kind == Kind::wakes    ? "wakes"
                                 : "render",
        engine == Engine::wasapi ? "wasapi" : "ds",
        std::to_string(periodMs),
        std::to_string(seconds),
        sampleClock ? "clock" : "-",
        underLoad ? "load" : "-",
        tracePath.empty() ? "-" : tracePath,
        periodSteps ? "steps" : "-",
        hostThread ? "thread" : "-",
        wordOf(feeding),
        onServer ? "server" : "-",
    };
    return args;
}

bool RunSpec::parse(const std::vector<std::string>& args, RunSpec& spec) {
    if (args.size() != 11) {
        return false;
    }
    // Filled apart from the caller's spec, which stays as it was when a word is refused.
    RunSpec parsed;
    if (args[0] == "host") {
        parsed.kind = Kind::host;
    } else if (args[0] == "sdl") {
        parsed.kind = Kind::sdlDummy;
    } else if (args[0] == "wakes") {
        parsed.kind = Kind::wakes;
    } else if (args[0] == "render") {
        parsed.kind = Kind::render;
    } else {
        return false;
    }
    if (args[1] != "wasapi" && args[1] != "ds") {
        return false;
    }
    parsed.engine = args[1] == "wasapi" ? Engine::wasapi : Engine::directSound;
    parsed.periodMs = std::atoi(args[2].c_str());
    parsed.seconds = std::atoi(args[3].c_str());
    parsed.sampleClock = args[4] == "clock";
    parsed.underLoad = args[5] == "load";
    parsed.tracePath = args[6] == "-" ? "" : args[6];
    parsed.periodSteps = args[7] == "steps";
    parsed.hostThread = args[8] == "thread";
    if (!feedingOf(args[9], parsed.feeding)) {
        return false;
    }
    parsed.onServer = args[10] == "server";
    // A period of 0 passes as the ideal device, but a run needs at least one second; atoi yields 0
    // for text without a number, so such a duration ends here.
    if (parsed.periodMs < 0 || parsed.seconds <= 0) {
        return false;
    }
    spec = parsed;
    return true;
}

std::string RunSpec::name() const {
    if (kind == Kind::host) {
        return "host alone";
    }
    if (kind == Kind::wakes) {
        return "host alone and a thread that only wakes, every " + std::to_string(periodMs) + " ms";
    }
    if (kind == Kind::sdlDummy) {
        // Multiplied before dividing, to stay in whole numbers: 48000 * 10 / 1000 = 480 frames.
        return "SDL2 dummy driver, " + std::to_string(kRunSampleRate * periodMs / 1000) +
               "-frame buffers";
    }
    return engine == Engine::wasapi ? "WASAPI" : "DirectSound";
}
