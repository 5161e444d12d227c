// quarn-bench-pulse: the render on a sound server beside two plain clients of the server's own
// library, in one run, with the same workload (48000 Hz stereo 16-bit, 10 ms writes, about
// 100 ms queued), each in a process of its own on the same private daemon. Prints a table;
// asserts nothing.

#include <sys/utsname.h>
#include <unistd.h>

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

namespace {

// The daemon's CPU time and context switches, over all its threads.
struct ServerCounters {
    double cpuSeconds = 0.0;
    long long switches = 0;
};

ServerCounters readServer(pid_t pid) {
    ServerCounters counters;
    const long ticks = sysconf(_SC_CLK_TCK);
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(task, ignored)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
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

struct Run {
    std::string name;
    std::vector<std::string> args;
    ChildOutput output;
    ServerCounters server;
};

double value(const Run& run, const char* key) {
    const auto found = run.output.results.find(key);
    return found == run.output.results.end() ? 0.0 : found->second;
}

void printCost(const std::vector<Run>& runs, int seconds) {
    std::printf(
        "| client | CPU ms per s of audio | server CPU ms per s | process cs/s | server cs/s | "
        "peak RSS MiB | server underflows |\n|---|---|---|---|---|---|---|\n");
    for (const Run& run : runs) {
        const double window = value(run, "window_s") > 0 ? value(run, "window_s") : seconds;
        std::printf("| %s | %.3f | %.3f | %.1f | %.1f | %.1f | %.0f |\n", run.name.c_str(),
                    value(run, "proc_cpu_ms") / window, run.server.cpuSeconds * 1000.0 / window,
                    (value(run, "proc_vcs") + value(run, "proc_ivcs")) / window,
                    static_cast<double>(run.server.switches) / window,
                    value(run, "maxrss_kib") / 1024.0, value(run, "underflows"));
    }
    std::printf("\n");
}

void printClock(const std::vector<Run>& runs) {
    std::printf("| client | samples | mean ms | rms ms | p99 of abs ms |\n|---|---|---|---|---|\n");
    for (const Run& run : runs) {
        std::printf("| %s | %.0f | %+.3f | %.3f | %.3f |\n", run.name.c_str(),
                    value(run, "clock_samples"), value(run, "clock_mean_ms"),
                    value(run, "clock_rms_ms"), value(run, "clock_p99_ms"));
    }
    std::printf("\n");
}

int child(int argc, char** argv) {
    const std::string_view kind = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
    const bool clock = argc > 4 && std::string_view(argv[4]) == "clock";
    if (kind == "render-wasapi" || kind == "render-ds") {
        return runRenderOnServer(kind == "render-wasapi", seconds, clock);
    }
    if (kind == "simple") {
        return runSimpleClient(seconds);
    }
    if (kind == "async") {
        return runAsyncClient(seconds, clock);
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string_view(argv[1]) == "--child") {
        return child(argc, argv);
    }
    // --seconds S; the playback benchmark's other options (given to both by scripts/bench.sh)
    // are let pass.
    int seconds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--seconds") {
            seconds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    quarn::test::PrivateServer server;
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
    std::vector<Run> cost = {
        {"render, WASAPI engine", {"--child", "render-wasapi", s}, {}, {}},
        {"render, DirectSound engine", {"--child", "render-ds", s}, {}, {}},
        {"simple-API client", {"--child", "simple", s}, {}, {}},
        {"asynchronous-API client", {"--child", "async", s}, {}, {}},
    };
    std::vector<Run> clock = {
        {"render, WASAPI engine", {"--child", "render-wasapi", s, "clock"}, {}, {}},
        {"render, DirectSound engine", {"--child", "render-ds", s, "clock"}, {}, {}},
        {"asynchronous-API client", {"--child", "async", s, "clock"}, {}, {}},
    };
    for (std::vector<Run>* runs : {&cost, &clock}) {
        for (Run& run : *runs) {
            std::fprintf(stderr, "running %s%s, %d s...\n", run.name.c_str(),
                         runs == &clock ? " (clock sampled)" : "", seconds);
            const ServerCounters before = readServer(server.pid());
            run.output = runChild(run.args);
            const ServerCounters after = readServer(server.pid());
            run.server = {after.cpuSeconds - before.cpuSeconds, after.switches - before.switches};
            if (!run.output.ok) {
                std::fprintf(stderr, "  %s failed\n", run.name.c_str());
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
        "a process each\n\n",
        seconds);
    std::printf("Cost (no clock sampling)\n\n");
    printCost(cost, seconds);
    std::printf(
        "Clock against the server's position of the sample heard (a fresh timing query "
        "on both sides of each reading, every 1 ms)\n\n");
    printClock(clock);
    return 0;
}
