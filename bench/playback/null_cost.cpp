/*
 * Compares the null device's cost with that of SDL2's dummy driver and of threads without a
 * render. rowsFor lays out the table's rows, and runNullCost makes one run per row in each round
 * and then reduces a row's runs to medians. The first row, the host alone, is the baseline: the
 * run at a given index in any row belongs to the same round as the host's run at that index.
 */
#include "null_cost.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "measured_run.h"

namespace {

struct Row {
    std::string name;
    RunSpec spec;
    std::string program;  // empty: this program
    std::vector<Run> runs;
};

// Takes its values as a copy, so sorting does not disturb the caller. For 3, 1, 10, 2 the sorted
// middle index is 2 and the result is (2 + 3) / 2 = 2.5; an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Applies figure to every run of the row with its round number, which lets a figure look up
// another row's run of the same round.
template <typename Figure>
double medianOf(const Row& row, Figure figure) {
    std::vector<double> values;
    for (size_t round = 0; round < row.runs.size(); ++round) {
        values.push_back(figure(row.runs[round], round));
    }
    return median(values);
}

// The host alone must stay first, because runNullCost takes the front row as its baseline. Where a
// program to compare is given, its row goes directly before this program's row of the same spec.
std::vector<Row> rowsFor(const SuiteOptions& options, int seconds) {
    using Engine = RunSpec::Engine;
    RunSpec host;
    host.kind = RunSpec::Kind::host;
    host.seconds = seconds;
    host.hostThread = true;
    host.feeding = Feeding::ownTimer;
    std::vector<Row> rows = {{"host alone (its own 10 ms timer)", host, "", {}}};
    // The floor of a thread that wakes as often as the render's task (20 a second) and as SDL's
    // thread with 85 ms buffers (about 12).
    for (const int ms : {50, 85}) {
        // Copied from the host's spec, so the length and the feeding pattern stay the same and
        // just the kind and the period differ.
        RunSpec wakes = host;
        wakes.kind = RunSpec::Kind::wakes;
        wakes.periodMs = ms;
        rows.push_back(
            {"a thread that only wakes, every " + std::to_string(ms) + " ms", wakes, "", {}});
    }
    for (const Engine engine : {Engine::wasapi, Engine::directSound}) {
        RunSpec spec = renderSpec(engine, 10, seconds);
        spec.hostThread = true;
        spec.feeding = Feeding::ownTimer;
        if (!options.compare.empty()) {
            rows.push_back({spec.name() + ", before", spec, options.compare, {}});
        }
        rows.push_back({spec.name(), spec, "", {}});
    }
#ifdef QUARN_BENCH_SDL2
    for (const int bufferMs : {10, 85}) {
        RunSpec spec = renderSpec(Engine::wasapi, bufferMs, seconds);
        spec.kind = RunSpec::Kind::sdlDummy;
        spec.hostThread = true;
        spec.feeding = Feeding::ownTimer;
        rows.push_back({spec.name(), spec, "", {}});
    }
#endif
    return rows;
}

}  // namespace

bool runNullCost(const SuiteOptions& options) {
    // Caps the length at 10 s whatever --seconds says, since the rows are repeated in every round:
    // the default 30 becomes 10, while 5 stays 5.
    const int seconds = std::min(options.seconds, 10);
    std::vector<Row> rows = rowsFor(options, seconds);
    bool ok = true;
    // Round by round, every row once in each, so that a change in the machine's load falls on
    // all of them.
    for (int round = 0; round < options.rounds; ++round) {
        for (Row& row : rows) {
            Run run = make(row.spec, row.program);
            // A failed run makes the result false but does not stop the rounds, and it is still
            // stored so that the round indices stay in step.
            ok = ok && run.ranWell();
            row.runs.push_back(std::move(run));
        }
    }
    // The reference stays valid, and the address test in the table works, because no row is added
    // from here on.
    const Row& host = rows.front();
    const auto cpu = [](const Run& run, size_t) { return run.rate("proc_cpu_ms"); };
    // Subtracts within a round before the median is taken, so load that slowed a whole round
    // largely cancels out. With 12 against 10 ms/s in one round and 15 against 13 in the next,
    // both differences are 2.
    const auto beyondHost = [&host](const Run& run, size_t round) {
        return run.rate("proc_cpu_ms") - host.runs[round].rate("proc_cpu_ms");
    };
    const auto threadCpu = [](const Run& run, size_t) { return run.rate("thread_cpu_ms"); };
    const auto threadSwitches = [](const Run& run, size_t) {
        return run.switchesPerSecond("thread");
    };
    const auto processSwitches = [](const Run& run, size_t) {
        return run.switchesPerSecond("proc");
    };
    std::printf(
        "The null device beside SDL2's dummy driver: the host on its own 10 ms timer, about "
        "100 ms in flight, 10 ms device; %d rounds of %d s, every row once a round, medians "
        "(beyond host: less the same round's host alone; thread: the render's playback task, "
        "SDL's audio thread, the thread that only wakes, the host alone's feeding thread)\n\n",
        options.rounds, seconds);
    std::printf(
        "| run | CPU ms/s | beyond host ms/s | thread CPU ms/s | thread cs/s | process cs/s | "
        "glitches |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        double glitches = 0.0;
        bool counted = false;
        for (const Run& run : row.runs) {
            // A run without this counter reads as -1 and is left out of the sum. Glitches are
            // added up over the rounds, and the dash appears when no run of the row reported them.
            if (run.value("glitches") >= 0.0) {
                glitches += run.value("glitches");
                counted = true;
            }
        }
        char beyond[32] = "-";
        // The baseline less itself would be zero in each round, so its cell keeps the dash.
        if (&row != &host) {
            std::snprintf(beyond, sizeof beyond, "%+.3f", medianOf(row, beyondHost));
        }
        std::printf("| %s | %.3f | %s | %.3f | %.1f | %.1f | %s |\n", row.name.c_str(),
                    medianOf(row, cpu), beyond, medianOf(row, threadCpu),
                    medianOf(row, threadSwitches), medianOf(row, processSwitches),
                    counted ? std::to_string(static_cast<long>(glitches)).c_str() : "-");
    }
    std::printf("\nThe host alone by round, CPU ms/s:");
    for (const Run& run : host.runs) {
        std::printf(" %.3f", run.rate("proc_cpu_ms"));
    }
    std::printf("\n\n");
    return ok;
}
