// quarn-bench-playback: what playing through the render costs, how well its clock follows the
// device, and how it fares with every core busy. Prints tables; asserts nothing.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "run_spec.h"
#include "runs.h"
#include "suite.h"

namespace {

// Printed on standard output for --help and on standard error for arguments that main cannot take.
constexpr const char* kUsage =
    "usage: quarn-bench-playback [--seconds S] [--load-seconds S] [--only "
    "cost,clock,load,patterns,clockpatterns,nullcost]\n"
    "                            [--trace-dir DIR] [--rounds N] [--compare PROGRAM]\n"
    "                            [--wine BUILD] [--wine-loader PATH] [--wine-monitor-ms MS]\n"
    "                            [--wine-sink rewinds|norewinds]\n"
    "  --seconds S        audio per cost, clock and host pattern run (default 30; at most 10 "
    "for\n"
    "                     the clock patterns and the null cost)\n"
    "  --load-seconds S   audio per run under load (default 60)\n"
    "  --only LIST        the benchmarks to run (default all six)\n"
    "  --trace-dir DIR    where the clock error traces are written (default .)\n"
    "  --rounds N         rounds of the null cost's rows (default 3)\n"
    "  --compare PROGRAM  another build of this program: the null cost runs its render rows "
    "too\n"
    "  --wine BUILD       also the host patterns (patterns, clockpatterns) of the Windows build\n"
    "                     in BUILD (bin/quarn-bench-wine.exe) under Wine, in the prefix\n"
    "                     BUILD/wine-prefix (tests/windows/wine_prefix.sh makes it)\n"
    "  --wine-loader P    Wine's loader (default /usr/lib/wine/wine64)\n"
    "  --wine-monitor-ms MS  the size of the reads of the Wine server's monitor (default 10);\n"
    "                     its null sink renders in blocks of about that size\n"
    "  --wine-sink KIND   Wine's server's null sink: norewinds (the default; it keeps every\n"
    "                     stream's first frames) or rewinds (as hardware sinks do)\n";

// Takes a whole decimal number from 1 to 3600 and leaves the target as it was otherwise. Trailing
// characters fail, so "10s" is refused, and a number too large for long is clamped by strtol and
// then fails the range check. The rounds and the monitor's milliseconds go through here too, not
// just seconds.
bool parsePositive(const char* text, int& seconds) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 3600) {
        return false;
    }
    seconds = static_cast<int>(value);
    return true;
}

// Turns all six benchmarks off, then turns on those named, so a later --only replaces an earlier
// one. An empty list is accepted and leaves everything off. An unknown word returns false with the
// flags already changed, which does not matter to main because it exits then.
bool parseOnly(std::string_view list, SuiteOptions& options) {
    options.cost = options.clock = options.load = options.patterns = options.clockPatterns =
        options.nullCost = false;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        // Drops the word just read and its comma: "cost,load" leaves "load", and then an empty
        // view that ends the loop. A trailing comma is therefore accepted, while a leading or
        // doubled one yields an empty word and fails.
        list = comma == list.npos ? std::string_view{} : list.substr(comma + 1);
        if (word == "cost") {
            options.cost = true;
        } else if (word == "clock") {
            options.clock = true;
        } else if (word == "load") {
            options.load = true;
        } else if (word == "patterns") {
            options.patterns = true;
        } else if (word == "clockpatterns") {
            options.clockPatterns = true;
        } else if (word == "nullcost") {
            options.nullCost = true;
        } else {
            return false;
        }
    }
    return true;
}

// Carries out a single run in this process and returns its exit code. The arguments after --child
// are the ones RunSpec::toArgs wrote in the parent, so both sides must agree on their form.
int runAsChild(int argc, char** argv) {
    RunSpec spec;
    if (!RunSpec::parse(std::vector<std::string>(argv + 2, argv + argc), spec)) {
        std::fputs("quarn-bench-playback: bad child arguments\n", stderr);
        return 2;
    }
    switch (spec.kind) {
        case RunSpec::Kind::host:
        case RunSpec::Kind::wakes:
            return runHostAlone(spec);
        case RunSpec::Kind::sdlDummy:
#ifdef QUARN_BENCH_SDL2
            return runSdlDummy(spec);
#else
            // The kind can still be asked for in a build without SDL2; it then ends with code 2,
            // like bad arguments.
            std::fputs("quarn-bench-playback: built without SDL2\n", stderr);
            return 2;
#endif
        case RunSpec::Kind::render:
            // Leaves the switch for runRender below, which also gives the function a return on the
            // path after the switch.
            break;
    }
    return runRender(spec);
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the options, because the suite starts its runs by calling a program with
    // --child as the first argument, and the option loop would reject it.
    if (argc > 1 && std::string_view(argv[1]) == "--child") {
        return runAsChild(argc, argv);
    }
    SuiteOptions options;
    // Set before the loop so that --wine-loader can replace it.
    options.wine.loader = "/usr/lib/wine/wine64";
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // Every option takes a value, so a last argument without one gives null here and ends in
        // the usage text. That is also how a lone --help gets there.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && option == "--seconds") {
            ok = parsePositive(value, options.seconds);
        } else if (ok && option == "--load-seconds") {
            ok = parsePositive(value, options.loadSeconds);
        } else if (ok && option == "--only") {
            ok = parseOnly(value, options);
        } else if (ok && option == "--trace-dir") {
            options.traceDir = value;
        } else if (ok && option == "--rounds") {
            ok = parsePositive(value, options.rounds);
        } else if (ok && option == "--compare") {
            options.compare = value;
        } else if (ok && option == "--wine") {
            // Wine takes its prefix only as an absolute path.
            const std::string build = std::filesystem::absolute(value).string();
            options.wine.program = build + "/bin/quarn-bench-wine.exe";
            options.wine.prefix = build + "/wine-prefix";
        } else if (ok && option == "--wine-loader") {
            options.wine.loader = value;
        } else if (ok && option == "--wine-monitor-ms") {
            // parsePositive alone would allow up to 3600; the size of the monitor's reads is held
            // to 100 ms.
            ok = parsePositive(value, options.wine.monitorMs) && options.wine.monitorMs <= 100;
        } else if (ok && option == "--wine-sink") {
            const std::string_view kind = value;
            ok = kind == "rewinds" || kind == "norewinds";
            options.wine.sinkRewinds = kind == "rewinds";
        } else {
            ok = false;
        }
        if (!ok) {
            // --help matches no option above, so it arrives here as a failure and is told apart by
            // name: exit code 0 for help, 2 for a real mistake.
            std::fputs(kUsage, option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 2;
        }
        // Steps over the value as well: for "--seconds 5 --rounds 2" the loop looks at arguments 1
        // and 3.
        ++i;
    }
    return runSuite(options);
}
