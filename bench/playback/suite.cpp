/*
 * Runs the chosen groups of measurements one after another and prints their results as Markdown
 * tables on standard output. runSuite builds the specs, has make or makeOnWine carry them out, and
 * gathers the runs for the print functions, which look up most figures by key. Cost and clock runs
 * are also kept for a second table of their glitches and latency. A run that fails does not stop
 * the suite: it clears one flag that decides the exit status, and the tables still appear. Only a
 * Wine session that cannot start ends everything early.
 */
#include "suite.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clock_patterns.h"
#include "measured_run.h"
#include "null_cost.h"
#include "run_spec.h"
#include "wine_session.h"

namespace {

void printMachine() {
    std::string model = "unknown";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        // The first match is enough, as the file repeats the model for each core; where no line
        // starts this way, the model stays "unknown".
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname system{};
    uname(&system);
    std::printf("Machine: %ld cores (nproc), %s, Linux %s\n", sysconf(_SC_NPROCESSORS_ONLN),
                model.c_str(), system.release);
    std::printf(
        "Format: 48000 Hz stereo 16-bit PCM; host pushes 10 ms frames, about 100 ms "
        "queued; real-time null endpoint\n\n");
}

// The host alone is the baseline: each render row shows its own figure and then what is left after
// taking the host's away, so both have to come from the same pattern and duration.
void printCost(const Run& host, const std::vector<Run>& renders) {
    std::printf(
        "Playback cost (%d s; CPU = user + system; cs = context switches, voluntary + "
        "involuntary)\n\n",
        host.spec.seconds);
    std::printf(
        "| run | CPU s per min of audio | CPU ms per s | beyond host ms/s | task thread "
        "ms/s | task thread cs/s | beyond host | process cs/s | beyond host | peak RSS "
        "MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const double hostCpu = host.rate("proc_cpu_ms");
    const double hostThread = host.switchesPerSecond("thread");
    const double hostProcess = host.switchesPerSecond("proc");
    std::printf(
        "| host alone (its feeding thread) | %.4f | %.3f | - | %.3f | %.1f | - | %.1f | - "
        "| %.1f |\n",
        hostCpu * 60 / 1000, hostCpu, host.rate("thread_cpu_ms"), hostThread, hostProcess,
        host.value("maxrss_kib") / 1024);
    for (const Run& run : renders) {
        const double cpu = run.rate("proc_cpu_ms");
        const double thread = run.switchesPerSecond("thread");
        const double process = run.switchesPerSecond("proc");
        // The + flag prints a sign on the differences, which can come out negative when a render
        // run happens to measure below its host.
        std::printf("| %s | %.4f | %.3f | %+.3f | %.3f | %.1f | %+.1f | %.1f | %+.1f | %.1f |\n",
                    run.spec.name().c_str(), cpu * 60 / 1000, cpu, cpu - hostCpu,
                    run.rate("thread_cpu_ms"), thread, thread - hostThread, process,
                    process - hostProcess, run.value("maxrss_kib") / 1024);
    }
    std::printf("\n");
}

std::string periodLabel(const Run& run) {
    const RunSpec& spec = run.spec;
    // Tested first, because under Wine the device is the sound server's and the spec's periodMs
    // does not describe it.
    if (run.wine) {
        return "sound server (10 ms periods)";
    }
    if (spec.periodMs == 0) {
        return "ideal (0)";
    }
    return std::to_string(spec.periodMs) + " ms" +
           (spec.periodSteps ? ", whole-period padding" : "");
}

void printClock(const std::vector<Run>& runs) {
    std::printf(
        "Clock error: getTime less the endpoint's truth, sampled every 1 ms from a host "
        "thread from 100 ms after the start on (ms; + means the clock is ahead)\n\n");
    std::printf(
        "| engine | device period | samples | mean | median | rms | p99 of abs | max abs "
        "| steps back | per s | largest step back |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Steps back appear twice, as a count and as a rate, so that runs of different lengths can be
    // compared.
    for (const Run& run : runs) {
        std::printf(
            "| %s | %s | %.0f | %+.3f | %+.3f | %.3f | %.3f | %.3f | %.0f | %.2f | %.3f "
            "|\n",
            run.label().c_str(), periodLabel(run).c_str(), run.value("clock_samples"),
            run.value("clock_mean_ms"), run.value("clock_median_ms"), run.value("clock_rms_ms"),
            run.value("clock_p99_ms"), run.value("clock_max_ms"), run.value("clock_back_steps"),
            run.rate("clock_back_steps"), run.value("clock_largest_back_ms"));
    }
    std::printf("\n");
}

void printLoad(const std::vector<Run>& runs) {
    std::printf("Under load (stress-ng --cpu <nproc>), 10 ms device period\n\n");
    std::printf(
        "| engine | seconds | stress-ng workers | glitches | stale frames | \"Waiting "
        "Samples\" lines | start latency ms | frames pushed | frames played |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // waitingLines is an integer counted from the run's output and takes %d; the other figures
    // come from value() as doubles, hence %.0f even for counts.
    for (const Run& run : runs) {
        std::printf("| %s | %d | %.0f | %.0f | %.0f | %d | %.2f | %.0f | %.0f |\n",
                    run.spec.name().c_str(), run.spec.seconds, run.value("load_workers"),
                    run.value("glitches"), run.value("stale_frames"), run.output.waitingLines,
                    run.value("latency_ms"), run.value("frames_pushed"),
                    run.value("frames_played"));
    }
    std::printf("\n");
}

// Start latency and the device's own account of the unloaded runs, for comparison.
void printUnloaded(const std::vector<Run>& runs) {
    std::printf("Without load: the same counts for the cost and clock runs\n\n");
    std::printf(
        "| engine | device period | clock sampled | glitches | stale frames | \"Waiting "
        "Samples\" lines | start latency ms |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Run& run : runs) {
        std::printf("| %s | %d ms | %s | %.0f | %.0f | %d | %.2f |\n", run.spec.name().c_str(),
                    run.spec.periodMs, run.spec.sampleClock ? "yes" : "no", run.value("glitches"),
                    run.value("stale_frames"), run.output.waitingLines, run.value("latency_ms"));
    }
    std::printf("\n");
}

// The clock of every host pattern, engine and device, from 100 ms after the start on (the host
// that stops, until it stops).
// Under Wine, what the prefix's wineserver did in each window (the Windows program's waits and
// most of its system calls are requests to it), and the process's CPU as Windows counted it.
void printWineServer(const std::vector<std::pair<Run, std::vector<Run>>>& patterns) {
    // Set once the heading is out. The heading waits for the first Wine host, so a suite without
    // Wine prints nothing here, not even an empty table.
    bool any = false;
    for (const auto& [host, renders] : patterns) {
        if (!host.wine) {
            continue;
        }
        if (!any) {
            std::printf(
                "Under Wine: the wineserver in the same windows (CPU ms/s, context switches /s) "
                "and the process's CPU as GetProcessTimes counts it (10 ms ticks)\n\n");
            std::printf(
                "| host | run | wineserver ms/s | wineserver cs/s | GetProcessTimes ms/s |\n");
            std::printf("|---|---|---|---|---|\n");
            any = true;
        }
        // Pointers put the host and its renders through the same row code without copying a Run;
        // they stay valid because patterns is not changed meanwhile.
        std::vector<const Run*> runs = {&host};
        for (const Run& run : renders) {
            runs.push_back(&run);
        }
        for (const Run* run : runs) {
            std::printf("| %s | %s | %.3f | %.1f | %.1f |\n", describe(run->spec.feeding).c_str(),
                        run->label().c_str(), run->rate("server_cpu_ms"),
                        run->switchesPerSecond("server"), run->rate("windows_proc_cpu_ms"));
        }
    }
    if (any) {
        std::printf("\n");
    }
}

// Per host pattern and engine, beside the same host alone; the window of a host that stops begins
// once it has stopped and the device has played out.
void printPatterns(const std::vector<std::pair<Run, std::vector<Run>>>& patterns) {
    std::printf(
        "Host patterns (10 ms device period; beyond host = the render run less its host alone; "
        "cs = context switches; longest calls as the host timed them; clock = getTime less the "
        "truth, read by the host thread about 10 times a second while it pushed)\n\n");
    std::printf(
        "| host | engine | CPU ms per s | beyond host | task thread ms/s | task thread cs/s | "
        "process cs/s | beyond host | onDataNeeded /s | \"Waiting Samples\" /s | longest pushFrame "
        "us | longest "
        "getTime us | glitches | clock mean ms | clock rms ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Each pair is one host pattern in one environment. A Wine host comes with Wine renders, so
    // the differences below never set a Wine run against a native host.
    for (const auto& [host, renders] : patterns) {
        const double hostCpu = host.rate("proc_cpu_ms");
        const double hostProcess = host.switchesPerSecond("proc");
        // The host row fills all fifteen columns, with dashes where a figure needs a render or a
        // baseline.
        std::printf("| %s | %s | %.3f | - | - | - | %.1f | - | - | - | - | - | - | - | - |\n",
                    describe(host.spec.feeding).c_str(), host.label().c_str(), hostCpu,
                    hostProcess);
        for (const Run& run : renders) {
            const double cpu = run.rate("proc_cpu_ms");
            const double process = run.switchesPerSecond("proc");
            // Prints the first eight cells and leaves the line open; one of the two branches below
            // must add the remaining seven and the newline.
            std::printf("| %s | %s | %.3f | %+.3f | %.3f | %.1f | %.1f | %+.1f | ",
                        describe(run.spec.feeding).c_str(), run.label().c_str(), cpu, cpu - hostCpu,
                        run.rate("thread_cpu_ms"), run.switchesPerSecond("thread"), process,
                        process - hostProcess);
            if (run.spec.kind == RunSpec::Kind::sdlDummy) {
                // SDL has no onDataNeeded, no clock and no endpoint truth here.
                std::printf("n/a | n/a | n/a | n/a | n/a | n/a | n/a |\n");
                continue;
            }
            // The count of these lines runs on from before the window, so only its growth inside
            // the window matters: 12 at the start and 42 at the end of 30 s give 1.0 per second.
            const double waiting =
                (run.value("waiting_at_window_end") - run.value("waiting_at_window_begin")) /
                run.value("window_s");
            // Without samples the means would read as a perfect clock, so such a run shows dashes
            // instead.
            const bool clocked = run.value("clock_samples") > 0;
            // to_string writes six decimals and substr cuts them: "-0.123456" becomes "-0.123" in
            // six characters, while the rms, which has no sign, needs five for "0.123". The
            // temporary strings live until printf returns, so c_str stays valid.
            std::printf(
                "%.1f | %.1f | %.0f | %.0f | %.0f | %s | %s |\n", run.rate("window_requests"),
                waiting, run.value("longest_push_us"), run.value("longest_get_time_us"),
                run.value("glitches"),
                clocked ? std::to_string(run.value("clock_mean_ms")).substr(0, 6).c_str() : "-",
                clocked ? std::to_string(run.value("clock_rms_ms")).substr(0, 5).c_str() : "-");
        }
    }
    std::printf("\n");
    printWineServer(patterns);
}

}  // namespace

// The groups follow a fixed order: cost, clock, patterns, clock patterns, null cost and load. The
// order matters for the Wine session, which the patterns use first and the clock patterns then
// take over. Returns 0 only if no run failed.
int runSuite(const SuiteOptions& options) {
    printMachine();
    // Flushed here and after the groups so that finished tables show up while the next runs are
    // still going, even when the output is a file or a pipe.
    std::fflush(stdout);
    using Engine = RunSpec::Engine;
    const std::vector<Engine> engines = {Engine::wasapi, Engine::directSound};
    bool ok = true;
    // Notes a failed run and passes it through, so that it still gets its row. The flag can only
    // fall: once false, it stays so for the rest of the suite.
    const auto keep = [&ok](Run run) {
        ok = ok && run.ranWell();
        return run;
    };
    // Stays null unless Wine is set up and a group that uses it is chosen; the pattern loop below
    // tests the pointer itself, not the options.
    std::unique_ptr<WineSession> wine;
    if (options.wine.enabled() && (options.patterns || options.clockPatterns)) {
        wine = std::make_unique<WineSession>(options.wine);
        std::string error;
        // Started before the first measurement, so a missing sound server is known at once and not
        // after minutes of runs.
        if (!wine->start(error)) {
            std::fprintf(stderr, "no sound server for the runs under Wine: %s\n", error.c_str());
            return 1;
        }
    }
    // Collects copies of the cost and clock renders for printUnloaded; the runs under load stay
    // out, as they have a table of their own.
    std::vector<Run> unloaded;
    if (options.cost) {
        RunSpec hostSpec;
        hostSpec.kind = RunSpec::Kind::host;
        hostSpec.seconds = options.seconds;
        const Run host = make(hostSpec);
        // The host alone is judged by its output.ok and does not go through keep, which asks
        // ranWell.
        ok = ok && host.output.ok;
        std::vector<Run> renders;
        for (const Engine engine : engines) {
            renders.push_back(keep(make(renderSpec(engine, 10, options.seconds))));
        }
        unloaded.insert(unloaded.end(), renders.begin(), renders.end());
        printCost(host, renders);
        std::fflush(stdout);
    }
    if (options.clock) {
        std::vector<Run> runs;
        struct Device {
            int periodMs;
            bool periodSteps;
        };
        // Six devices with two engines make twelve runs, each options.seconds long. The 10 and 30
        // ms periods come both with and without whole-period padding, which shows what the padding
        // alone does to the clock.
        for (const Device device : {Device{10, true}, Device{20, true}, Device{30, true},
                                    Device{10, false}, Device{30, false}, Device{0, false}}) {
            for (const Engine engine : engines) {
                RunSpec spec = renderSpec(engine, device.periodMs, options.seconds);
                spec.periodSteps = device.periodSteps;
                spec.sampleClock = true;
                // Needs every varying part to keep the traces apart: without "-steps", the two 10
                // ms devices would share a file. An example is clock-wasapi-10ms-steps.tsv.
                spec.tracePath = options.traceDir + "/clock-" +
                                 (engine == Engine::wasapi ? "wasapi" : "ds") + "-" +
                                 std::to_string(device.periodMs) + "ms" +
                                 (device.periodSteps ? "-steps" : "") + ".tsv";
                runs.push_back(keep(make(spec)));
            }
        }
        unloaded.insert(unloaded.end(), runs.begin(), runs.end());
        printClock(runs);
        std::fflush(stdout);
    }
    if (!unloaded.empty()) {
        printUnloaded(unloaded);
    }
    if (options.patterns) {
        std::vector<std::pair<Run, std::vector<Run>>> patterns;
        for (const Feeding feeding : {Feeding::listener, Feeding::ownTimer, Feeding::bursts,
                                      Feeding::little, Feeding::stops}) {
            // Built once per pattern and used again for the Wine host below, so that the two
            // baselines differ only in where they run.
            RunSpec hostSpec;
            hostSpec.kind = RunSpec::Kind::host;
            hostSpec.seconds = options.seconds;
            hostSpec.hostThread = true;
            hostSpec.feeding = feeding;
            Run host = make(hostSpec);
            ok = ok && host.output.ok;
            std::vector<Run> renders;
            for (const Engine engine : engines) {
                renders.push_back(
                    keep(make(hostPatternSpec(engine, 10, options.seconds, feeding))));
            }
#ifdef QUARN_BENCH_SDL2
            // Another library's push interface on a device that plays to nobody, beside them:
            // buffers of the device period, and of about 85 ms (4080 frames).
            for (const int bufferMs : {10, 85}) {
                // The SDL2 rows stand beside the ownTimer pattern alone; for the others the loop
                // ends before its first run.
                if (feeding != Feeding::ownTimer) {
                    break;
                }
                // The engine is only a filler here: an SDL2 run does not read it, and its name
                // comes from the kind and the period.
                RunSpec spec = hostPatternSpec(Engine::wasapi, bufferMs, options.seconds, feeding);
                spec.kind = RunSpec::Kind::sdlDummy;
                renders.push_back(keep(make(spec)));
            }
#endif
            // host and renders are empty shells after the move, so nothing below may read them.
            patterns.emplace_back(std::move(host), std::move(renders));
            // The same pattern of the Windows build under Wine, beside its own host alone there.
            if (wine) {
                // Wine runs become a pair of their own right after the native one, which puts
                // their rows next to each other in the table.
                Run wineHost = makeOnWine(*wine, hostSpec);
                ok = ok && wineHost.output.ok;
                std::vector<Run> wineRenders;
                for (const Engine engine : engines) {
                    wineRenders.push_back(keep(
                        makeOnWine(*wine, hostPatternSpec(engine, 10, options.seconds, feeding))));
                }
                patterns.emplace_back(std::move(wineHost), std::move(wineRenders));
            }
        }
        printPatterns(patterns);
        std::fflush(stdout);
    }
    // Hands the session over, so wine is null afterwards and no later group can use it. The call
    // stands before && ok so that an earlier failure does not skip it.
    if (options.clockPatterns) {
        // The last that needs the Wine session.
        ok = runClockPatterns(options, std::move(wine)) && ok;
        std::fflush(stdout);
    }
    if (options.nullCost) {
        // Called first and combined afterwards, for the same reason: with ok in front, a past
        // failure would leave the group out.
        ok = runNullCost(options) && ok;
        std::fflush(stdout);
    }
    // Comes last and takes its length from loadSeconds, not seconds.
    if (options.load) {
        std::vector<Run> runs;
        for (const Engine engine : engines) {
            RunSpec spec = renderSpec(engine, 10, options.loadSeconds);
            spec.underLoad = true;
            runs.push_back(keep(make(spec)));
        }
        printLoad(runs);
    }
    return ok ? 0 : 1;
}
