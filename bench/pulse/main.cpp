// quarn-bench-pulse: the render on a sound server beside two plain clients of the server's own
// library, in one run, with the same workload (48000 Hz stereo 16-bit, 10 ms writes, about
// 100 ms queued), each in a process of its own on the same private daemon. Prints a table;
// asserts nothing.

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "e2e/monitor_recorder.h"
#include "e2e/private_server.h"
#include "pulse_runs.h"
#include "run_spec.h"
#include "runs.h"

namespace {

// The daemon's CPU time and context switches, over all its threads.
struct ServerCounters {
    double cpuSeconds = 0.0;
    long long switches = 0;
};

// Sums the counters of the threads alive now, read from /proc/pid/task. They count from each
// thread's start, so a caller takes the difference of two readings to get the cost of a span.
ServerCounters readServer(pid_t pid) {
    ServerCounters counters;
    const long ticks = sysconf(_SC_CLK_TCK);
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(task, ignored)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The thread's name stands in parentheses and may itself hold spaces or parentheses, so
        // the fields are counted from the last closing one. A thread that ended after the listing
        // gives an empty text and is skipped.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        // The first field after the name is number 3 of the stat line; 14 and 15 are user and
        // system time in clock ticks. At 100 ticks a second, 150 + 100 ticks make 2.5 s.
        for (int index = 3; fields >> field; ++index) {
            if (index == 14) {
                utime = std::stoll(field);
            } else if (index == 15) {
                stime = std::stoll(field);
                break;
            }
        }
        counters.cpuSeconds += static_cast<double>(utime + stime) / static_cast<double>(ticks);
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                counters.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
    }
    return counters;
}

// One row of a table: the command line for its child and what each round gave. outputs and server
// grow together, so the same index in both is the same round.
struct Run {
    std::string name;
    std::vector<std::string> args;
    std::vector<ChildOutput> outputs;  // one per round
    std::vector<ServerCounters> server;
};

// The median over the rounds of a result, per second of the run's window.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A result the child did not report reads as 0. The tables rely on this to tell which columns a
// client has.
double value(const ChildOutput& output, const std::string& key) {
    const auto found = output.results.find(key);
    return found == output.results.end() ? 0.0 : found->second;
}

// The window the child measured, or the seconds asked for if it reported none. Since main keeps
// seconds at 1 or more, the result can be divided by.
double windowOf(const ChildOutput& output, int seconds) {
    return value(output, "window_s") > 0 ? value(output, "window_s") : seconds;
}

// A result's median per second over the rounds.
double perSecond(const Run& run, const std::string& key, int seconds) {
    std::vector<double> values;
    for (const ChildOutput& output : run.outputs) {
        values.push_back(value(output, key) / windowOf(output, seconds));
    }
    return median(values);
}

// The median of the plain value, not divided by the window: for totals such as underflows, and for
// results that are already in milliseconds.
double medianOf(const Run& run, const std::string& key) {
    std::vector<double> values;
    for (const ChildOutput& output : run.outputs) {
        values.push_back(value(output, key));
    }
    return median(values);
}

// CPU comes out in milliseconds per second, switches as a plain rate: 0.2 s of CPU over a 20 s
// window is 10 ms/s. Each round is divided by its own window before the median is taken.
double serverPerSecond(const Run& run, bool cpu, int seconds) {
    std::vector<double> values;
    for (size_t i = 0; i < run.outputs.size() && i < run.server.size(); ++i) {
        const double window = windowOf(run.outputs[i], seconds);
        values.push_back(cpu ? run.server[i].cpuSeconds * 1000.0 / window
                             : static_cast<double>(run.server[i].switches) / window);
    }
    return median(values);
}

double processSwitches(const ChildOutput& output) {
    return value(output, "proc_vcs") + value(output, "proc_ivcs");
}

// The host alone gives the baseline: its CPU rate is subtracted from each client's for the second
// column, which can therefore be negative. Its own row has no other figures.
void printCost(const std::vector<Run>& runs, const Run& hostAlone, int seconds) {
    const double hostCpu = perSecond(hostAlone, "proc_cpu_ms", seconds);
    std::printf(
        "| client | CPU ms/s | beyond the host ms/s | wake-ups/s off the host thread | playback "
        "task ms/s, cs/s | libpulse thread ms/s, cs/s | server CPU ms/s | server wake-ups/s | "
        "server underflows |\n|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| %s | %.2f | - | - | - | - | - | - | - |\n", hostAlone.name.c_str(), hostCpu);
    for (const Run& run : runs) {
        std::vector<double> offHost;
        for (const ChildOutput& output : run.outputs) {
            // The switches of the whole process less those of the host thread, so what remains is
            // the wake-ups that the client's other threads add.
            offHost.push_back((processSwitches(output) - value(output, "host_cs")) /
                              windowOf(output, seconds));
        }
        const double cpu = perSecond(run, "proc_cpu_ms", seconds);
        // Only a client that reported switches for a playback task gets figures here; the others
        // keep the dash.
        const bool hasTask = medianOf(run, "task_cs") > 0;
        char task[64] = "-";
        if (hasTask) {
            std::snprintf(task, sizeof task, "%.2f, %.0f", perSecond(run, "task_cpu_ms", seconds),
                          perSecond(run, "task_cs", seconds));
        }
        // When no switches were reported under "pulse", the figures under "other" fill the column
        // instead.
        const std::string pulseKey = medianOf(run, "pulse_cs") > 0 ? "pulse" : "other";
        std::printf("| %s | %.2f | %+.2f | %.0f | %s | %.2f, %.0f | %.2f | %.0f | %.0f |\n",
                    run.name.c_str(), cpu, cpu - hostCpu, median(offHost), task,
                    perSecond(run, pulseKey + "_cpu_ms", seconds),
                    perSecond(run, pulseKey + "_cs", seconds), serverPerSecond(run, true, seconds),
                    serverPerSecond(run, false, seconds), medianOf(run, "underflows"));
    }
    std::printf("\n");
}

void printClock(const std::vector<Run>& runs) {
    std::printf(
        "| client | start latency ms | samples | clock mean ms | rms ms | p99 of abs ms | steps "
        "back | largest step back ms |\n|---|---|---|---|---|---|---|---|\n");
    for (const Run& run : runs) {
        // Of the clients in this table only the render reports latency_ms, so a median of 0 means
        // there is none to show and the dash stays.
        const bool render = medianOf(run, "latency_ms") != 0.0;
        char latency[32] = "-";
        if (render) {
            std::snprintf(latency, sizeof latency, "%.1f", medianOf(run, "latency_ms"));
        }
        std::printf("| %s | %s | %.0f | %+.3f | %.3f | %.3f | %.0f | %.3f |\n", run.name.c_str(),
                    latency, medianOf(run, "clock_samples"), medianOf(run, "clock_mean_ms"),
                    medianOf(run, "clock_rms_ms"), medianOf(run, "clock_p99_ms"),
                    medianOf(run, "clock_back_steps"), medianOf(run, "clock_largest_back_ms"));
    }
    std::printf("\n");
}

// Runs one client in this process and returns its exit status. argv[2] is the kind and argv[3] the
// seconds, 20 if left out; the words after them are flags in any order. An unknown kind returns 2.
int child(int argc, char** argv) {
    const std::string_view kind = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
    // Starts at 4, behind the kind and the seconds, so neither can be taken for a flag.
    const auto has = [argc, argv](std::string_view word) {
        for (int i = 4; i < argc; ++i) {
            if (word == argv[i]) {
                return true;
            }
        }
        return false;
    };
    if (kind == "render-wasapi" || kind == "render-ds") {
        return runRenderOnServer(kind == "render-wasapi", seconds, has("clock"), has("timer"));
    }
    if (kind == "simple") {
        return runSimpleClient(seconds);
    }
    if (kind == "async") {
        return runAsyncClient(seconds, has("clock"));
    }
    if (kind == "host-alone") {
        // The timer host's thread without a render (the playback benchmark's host alone).
        RunSpec spec;
        spec.kind = RunSpec::Kind::host;
        spec.seconds = seconds;
        spec.hostThread = true;
        spec.feeding = Feeding::ownTimer;
        return runHostAlone(spec);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The same program serves as parent and child. This comes before anything else, so that a
    // child never starts a daemon of its own.
    if (argc > 2 && std::string_view(argv[1]) == "--child") {
        return child(argc, argv);
    }
    // --seconds S, --rounds N (medians over them); the playback benchmark's other options
    // (given to both by scripts/bench.sh) are let pass.
    int seconds = 20;
    int rounds = 3;
    // Steps by one argument, not by pairs, so an unknown option is passed over whether or not it
    // takes a value. A value that is not a number, or is below 1, becomes 1.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--seconds") {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::string_view(argv[i]) == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    quarn::test::PrivateServer server(true);  // a null sink that rewinds, as hardware does
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "quarn-bench-pulse: no private server: %s\n", error.c_str());
        return 1;
    }
    // Recording the monitor keeps the null sink at a low latency (see PrivateServer).
    quarn::test::MonitorRecorder keeper;
    if (!keeper.start(quarn::test::PrivateServer::kMonitor, error)) {
        std::fprintf(stderr, "quarn-bench-pulse: cannot record the monitor: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_until(server.startedAt() +
                                  quarn::test::PrivateServer::kIdleRenderAhead);

    const std::string s = std::to_string(seconds);
    Run hostAlone{"timer host alone (its thread, no render)", {"--child", "host-alone", s}, {}, {}};
    // The costs are measured apart from the clock, because a sampler that wakes every millisecond
    // would add its own CPU time and wake-ups to them.
    std::vector<Run> cost = {
        {"render, WASAPI, its own host (from onDataNeeded)",
         {"--child", "render-wasapi", s},
         {},
         {}},
        {"render, DirectSound, its own host", {"--child", "render-ds", s}, {}, {}},
        {"render, WASAPI, timer host", {"--child", "render-wasapi", s, "timer"}, {}, {}},
        {"render, DirectSound, timer host", {"--child", "render-ds", s, "timer"}, {}, {}},
        {"simple-API client", {"--child", "simple", s}, {}, {}},
        {"asynchronous-API client", {"--child", "async", s}, {}, {}},
    };
    std::vector<Run> clock = {
        {"render, WASAPI, its own host", {"--child", "render-wasapi", s, "clock"}, {}, {}},
        {"render, DirectSound, its own host", {"--child", "render-ds", s, "clock"}, {}, {}},
        {"render, WASAPI, timer host", {"--child", "render-wasapi", s, "clock", "timer"}, {}, {}},
        {"render, DirectSound, timer host", {"--child", "render-ds", s, "clock", "timer"}, {}, {}},
        {"asynchronous-API client", {"--child", "async", s, "clock"}, {}, {}},
    };
    // Round by round, every client once, so that a busy spell of the machine spreads over all.
    std::vector<Run*> all{&hostAlone};
    for (std::vector<Run>* runs : {&cost, &clock}) {
        for (Run& run : *runs) {
            all.push_back(&run);
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (Run* run : all) {
            // Progress goes to standard error, apart from the report on standard output. The test
            // looks for "clock" at index 3, so in the lists above it has to come directly after
            // the seconds.
            std::fprintf(stderr, "round %d: %s%s, %d s...\n", round + 1, run->name.c_str(),
                         run->args.size() > 3 && run->args[3] == "clock" ? " (clock sampled)" : "",
                         seconds);
            // The daemon outlives the runs, so a run's share is the difference of the readings
            // around its child. It spans the child's whole life, setup included, and holds the
            // work for the monitor recording, which goes on during every run.
            const ServerCounters before = readServer(server.pid());
            run->outputs.push_back(runChild(run->args));
            const ServerCounters after = readServer(server.pid());
            run->server.push_back(
                {after.cpuSeconds - before.cpuSeconds, after.switches - before.switches});
            // A failed run is kept in both lists, which keeps the rounds aligned; the remaining
            // runs still take place.
            if (!run->outputs.back().ok) {
                std::fprintf(stderr, "  %s failed\n", run->name.c_str());
            }
        }
    }
    keeper.stop();

    utsname system{};
    uname(&system);
    std::printf(
        "Machine: %ld cores (nproc), Linux %s; one private PulseAudio daemon (null sink "
        "48000 Hz s16 stereo, its monitor recorded throughout)\n",
        sysconf(_SC_NPROCESSORS_ONLN), system.release);
    std::printf(
        "Workload: 48000 Hz stereo 16-bit, 10 ms writes, about 100 ms queued, %d s each, "
        "a process each, medians of %d rounds\n\n",
        seconds, rounds);
    std::printf("Cost (no clock sampling)\n\n");
    printCost(cost, hostAlone, seconds);
    std::printf(
        "Start and clock against the server's position of the sample heard (a fresh timing "
        "query on both sides of each reading, every 1 ms)\n\n");
    printClock(clock);
    return 0;
}
