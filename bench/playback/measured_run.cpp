/*
 * Makes one run in a child process and pairs its spec with the numbers the child reported. The
 * spec travels as command line arguments behind --child, and the two helpers build the specs that
 * callers pass to make.
 */
#include "measured_run.h"

#include <cstdio>
#include <vector>

// Progress goes to standard error, which keeps it out of the tables on standard output. A failed
// run is returned like the others, so callers must ask ranWell.
Run make(const RunSpec& spec, const std::string& program) {
    std::fprintf(stderr, "running %s%s%s, %s %d ms, %d s%s%s...\n", spec.name().c_str(),
                 program.empty() ? "" : (" of " + program).c_str(),
                 spec.hostThread ? (", " + describe(spec.feeding)).c_str() : "",
                 spec.onServer ? "on the sound server," : "period", spec.periodMs, spec.seconds,
                 spec.sampleClock ? ", clock sampled" : "", spec.underLoad ? ", under load" : "");
    std::vector<std::string> args = {"--child"};
    const std::vector<std::string> specArgs = spec.toArgs();
    args.insert(args.end(), specArgs.begin(), specArgs.end());
    Run run{spec, runChild(args, program)};
    if (!run.ranWell()) {
        // A missing key reads as -1, so the note about the engine appears just when the child
        // reported 0.
        std::fprintf(stderr, "  the run failed%s\n",
                     run.value("engine_ok") == 0 ? " (not on the engine asked for)" : "");
    }
    return run;
}

RunSpec renderSpec(RunSpec::Engine engine, int periodMs, int seconds) {
    RunSpec spec;
    spec.engine = engine;
    spec.periodMs = periodMs;
    spec.seconds = seconds;
    return spec;
}

RunSpec hostPatternSpec(RunSpec::Engine engine, int periodMs, int seconds, Feeding feeding) {
    RunSpec spec = renderSpec(engine, periodMs, seconds);
    spec.hostThread = true;
    spec.feeding = feeding;
    return spec;
}
