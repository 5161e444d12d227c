/*
 * Measures the render's clock for each host pattern on a range of devices, with both engines, and
 * prints the results as two tables. runClockPatterns collects the runs in one list per host
 * pattern: simulated devices first, then Wine if a session was given, then the private sound
 * server. The order matters, as the Wine session must end before that server starts. Printing
 * waits until all runs are in, because the server's rows are added to lists begun much earlier.
 */
#include "clock_patterns.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e/monitor_recorder.h"
#include "e2e/private_server.h"
#include "e2e/recorded_server.h"
#include "measured_run.h"
#include "run_spec.h"
#include "wine_session.h"

namespace {

using Engine = RunSpec::Engine;

// The position here is also the index into the lists of runs: the server loop relies on byFeeding
// having been filled in this order.
constexpr Feeding kFeedings[] = {Feeding::listener, Feeding::ownTimer, Feeding::bursts,
                                 Feeding::little, Feeding::stops};
constexpr Engine kEngines[] = {Engine::wasapi, Engine::directSound};
// At most 10 s a run: there are some sixty.
constexpr int kLongestSeconds = 10;

// The text does double duty as table cell and as the key by which printByDevice groups runs, so
// two devices with the same label would share a row. Wine is tested first, then the server; what
// remains is simulated, for example "simulated, 20 ms, whole periods".
std::string deviceLabel(const Run& run) {
    const RunSpec& spec = run.spec;
    if (run.wine) {
        return run.wineSinkRewinds ? "Wine's, sound server, null sink that rewinds"
                                   : "Wine's, sound server";
    }
    if (spec.onServer) {
        return "sound server, null sink that rewinds";
    }
    return "simulated, " + std::to_string(spec.periodMs) + " ms" +
           (spec.periodSteps ? ", whole periods" : "");
}

RunSpec clockSpec(Engine engine, int periodMs, int seconds, Feeding feeding) {
    // Asking for 60 s gives 10 s, asking for 5 s gives 5 s.
    RunSpec spec = hostPatternSpec(engine, periodMs, std::min(seconds, kLongestSeconds), feeding);
    spec.sampleClock = true;
    return spec;
}

void printByPattern(const std::vector<std::vector<Run>>& byFeeding) {
    std::printf(
        "Clock by host pattern and device: getTime less the truth of the frame being heard (the "
        "simulated endpoint's; the server's timing of the frame its sink plays), sampled every "
        "1 ms, from 100 ms after the start on (the host that stops: until it stops); ms, + is "
        "the clock ahead\n\n");
    std::printf(
        "| host | engine | device | samples | mean | rms | max abs | steps back | "
        "largest step back | glitches |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const std::vector<Run>& runs : byFeeding) {
        // Failed runs get a row here too; only the table by device leaves them out.
        for (const Run& run : runs) {
            std::printf("| %s | %s | %s | %.0f | %+.3f | %.3f | %.3f | %.0f | %.3f | %.0f |\n",
                        describe(run.spec.feeding).c_str(), run.spec.name().c_str(),
                        deviceLabel(run).c_str(), run.value("clock_samples"),
                        run.value("clock_mean_ms"), run.value("clock_rms_ms"),
                        run.value("clock_max_ms"), run.value("clock_back_steps"),
                        run.value("clock_largest_back_ms"), run.value("glitches"));
        }
    }
    std::printf("\n");
}

// Per device and engine, over every host pattern: the largest rms, p99 and worst case, the steps
// back of all, and the glitches of the hosts that keep pushing.
void printByDevice(const std::vector<std::vector<Run>>& byFeeding) {
    struct Row {
        std::string engine;
        std::string device;
        double rms = 0.0;
        std::string rmsHost;
        double worst = 0.0;
        std::string worstHost;
        double p99 = 0.0;
        std::string p99Host;
        double stepsBack = 0.0;
        double glitches = 0.0;
        int failed = 0;  // runs that did not end well, left out
    };
    // Rows stay in the order in which their device and engine first turn up, which is the order of
    // the printed table. A linear search is enough for a dozen rows.
    std::vector<Row> rows;
    for (const std::vector<Run>& runs : byFeeding) {
        for (const Run& run : runs) {
            const std::string engine = run.spec.name();
            const std::string device = deviceLabel(run);
            auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& each) {
                return each.engine == engine && each.device == device;
            });
            if (row == rows.end()) {
                Row fresh;
                fresh.engine = engine;
                fresh.device = device;
                rows.push_back(fresh);
                // push_back may move the storage, so the iterator is taken afresh.
                row = rows.end() - 1;
            }
            // Tested after the row exists, so a device whose runs all failed still shows up, with
            // its count of failures.
            if (!run.ranWell()) {
                ++row->failed;
                continue;
            }
            const std::string host = wordOf(run.spec.feeding);
            // With >= rather than >, a run whose value is exactly 0 still names its host. On a tie
            // the later host pattern is named.
            if (run.value("clock_rms_ms") >= row->rms) {
                row->rms = run.value("clock_rms_ms");
                row->rmsHost = host;
            }
            if (run.value("clock_max_ms") >= row->worst) {
                row->worst = run.value("clock_max_ms");
                row->worstHost = host;
            }
            if (run.value("clock_p99_ms") >= row->p99) {
                row->p99 = run.value("clock_p99_ms");
                row->p99Host = host;
            }
            // A value below zero counts as zero, so it cannot lower the sum.
            row->stepsBack += std::max(run.value("clock_back_steps"), 0.0);
            // After the stopped host's last frame the device runs dry, as it should.
            if (run.spec.feeding != Feeding::stops) {
                row->glitches += std::max(run.value("glitches"), 0.0);
            }
        }
    }
    std::printf(
        "The same by device and engine, over the five host patterns: the largest rms, p99 of "
        "abs and max abs (the host each was of), the steps back of all, the glitches of all but "
        "the host that stops; ms\n\n");
    std::printf(
        "| device | engine | rms, largest | p99 of abs, largest | max abs, largest | steps back "
        "| glitches |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        const std::string failed =
            row.failed == 0 ? "" : " (" + std::to_string(row.failed) + " runs failed)";
        // No host was ever named, so there is no largest value to show; dashes keep such a row
        // from reading as a perfect result.
        if (row.rmsHost.empty()) {
            std::printf("| %s%s | %s | - | - | - | - | - |\n", row.device.c_str(), failed.c_str(),
                        row.engine.c_str());
            continue;
        }
        std::printf("| %s%s | %s | %.3f (%s) | %.3f (%s) | %.3f (%s) | %.0f | %.0f |\n",
                    row.device.c_str(), failed.c_str(), row.engine.c_str(), row.rms,
                    row.rmsHost.c_str(), row.p99, row.p99Host.c_str(), row.worst,
                    row.worstHost.c_str(), row.stepsBack, row.glitches);
    }
    std::printf("\n");
}

}  // namespace

bool runClockPatterns(const SuiteOptions& options, std::unique_ptr<WineSession> wine) {
    bool ok = true;
    // One failure makes the suite's result false for good, but the run is still kept and the
    // remaining ones still go ahead.
    const auto keep = [&ok](Run run) {
        ok = ok && run.ranWell();
        return run;
    };
    struct Device {
        int periodMs;
        bool periodSteps;
    };
    // One list per host pattern. With Wine that makes 5 patterns, 6 devices (4 simulated, Wine,
    // the server) and 2 engines: 60 runs, or 50 without Wine.
    std::vector<std::vector<Run>> byFeeding;
    for (const Feeding feeding : kFeedings) {
        // This reference holds only until byFeeding grows again, which is not before the next pass
        // of the loop.
        std::vector<Run>& runs = byFeeding.emplace_back();
        for (const Device device :
             {Device{10, false}, Device{10, true}, Device{20, true}, Device{30, true}}) {
            for (const Engine engine : kEngines) {
                RunSpec spec = clockSpec(engine, device.periodMs, options.seconds, feeding);
                spec.periodSteps = device.periodSteps;
                runs.push_back(keep(make(spec)));
            }
        }
        for (const Engine engine : kEngines) {
            if (wine) {
                runs.push_back(
                    keep(makeOnWine(*wine, clockSpec(engine, 10, options.seconds, feeding))));
            }
        }
    }
    // One private server at a time: PULSE_SERVER names it.
    wine.reset();
    quarn::test::PrivateServer server(true);
    quarn::test::MonitorRecorder keeper;
    std::string error;
    // Without a server the suite fails, but the tables are still printed from the runs already
    // made.
    if (!quarn::test::startRecordedServer(server, keeper, error)) {
        std::fprintf(stderr, "no sound server for the clock's server rows: %s\n", error.c_str());
        ok = false;
    } else {
        for (size_t index = 0; index < std::size(kFeedings); ++index) {
            for (const Engine engine : kEngines) {
                RunSpec spec = clockSpec(engine, 10, options.seconds, kFeedings[index]);
                spec.onServer = true;
                // Goes to the end of the pattern's existing list, so the server's rows come last
                // under each host pattern.
                byFeeding[index].push_back(keep(make(spec)));
            }
        }
    }
    // Reached on both paths, also when the server did not start.
    keeper.stop();
    printByPattern(byFeeding);
    printByDevice(byFeeding);
    return ok;
}
