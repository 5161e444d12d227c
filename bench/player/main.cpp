// quarn-bench-player: what a player costs to play one file on a sound server, quarn-play beside
// other players, in one run: each plays the same 60 s file on the same private daemon, one after
// another, and the kernel's counts of the whole process (CPU time, context switches) are read
// when it ends; quarn-play's threads are shown apiece. Prints tables; asserts nothing.
//   quarn-bench-player [--seconds S] [--compare PATH]
// --compare adds a run of another quarn-play (another build, say the one before a change), with
// its status line on a terminal.

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/private_server.h"
#include "player_run.h"

namespace {

constexpr int kRate = 44100;

// A sine of 440 Hz at half level, stereo 16-bit, as a file of format; false when it cannot.
bool writeTone(const std::string& path, int format, double seconds) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return false;
    }
    std::vector<short> block(2 * 4410);
    const auto frames = static_cast<int64_t>(seconds * kRate);
    for (int64_t at = 0; at < frames; at += 4410) {
        const int64_t count = std::min<int64_t>(4410, frames - at);
        for (int64_t k = 0; k < count; ++k) {
            const auto sample = static_cast<short>(
                std::lround(16383 * std::sin(2 * std::numbers::pi * 440 * (at + k) / kRate)));
            block[static_cast<size_t>(2 * k)] = sample;
            block[static_cast<size_t>(2 * k + 1)] = sample;
        }
        sf_writef_short(file, block.data(), count);
    }
    return sf_close(file) == 0;
}

struct Player {
    std::string name;
    std::vector<std::string> argv;
    bool onTerminal;
};

// quarn-play's threads by what they do, in the order it makes them.
std::string threadRole(const ThreadCost& thread, size_t index, pid_t main) {
    if (thread.tid == main || index == 0) {
        return "main: keys, status line, control";
    }
    if (thread.name == "quarn-pulse") {
        return "quarn-pulse: the server's requests and timing";
    }
    return index == 2 ? "render task (Keel task loop)" : "producer: decoding, conversion";
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    std::string compare;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string_view(argv[i]) == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (std::string_view(argv[i]) == "--compare") {
            compare = argv[i + 1];
        }
    }
    char folderPattern[] = "/tmp/quarn-bench-player-XXXXXX";
    if (mkdtemp(folderPattern) == nullptr) {
        return 1;
    }
    const std::string folder = folderPattern;
    const std::string flac = folder + "/tone.flac";
    const std::string wav = folder + "/tone.wav";
    if (!writeTone(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, seconds) ||
        !writeTone(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, seconds)) {
        std::fprintf(stderr, "cannot write the files in %s\n", folder.c_str());
        return 1;
    }
    quarn::test::PrivateServer server;
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "no private sound server: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_until(server.startedAt() +
                                  quarn::test::PrivateServer::kIdleRenderAhead);
    setenv("AUDIODRIVER", "pulseaudio", 1);  // sox's play

    std::vector<Player> players = {
        {"quarn-play, status line on a terminal", {QUARN_PLAY_PATH, flac}, true},
        {"quarn-play --quiet", {QUARN_PLAY_PATH, "--quiet", flac}, false},
        {"sox's play (FLAC)", {"play", "-q", flac}, false},
        {"paplay (WAV)", {"paplay", wav}, false},
    };
    // quarn-play's runs come first, the other players' after them.
    size_t quarnRuns = 2;
    if (!compare.empty()) {
        players.insert(
            players.begin() + 2,
            {"quarn-play " + compare + ", status line on a terminal", {compare, flac}, true});
        ++quarnRuns;
    }
    if (onPath("mpv")) {
        players.insert(
            players.end() - 1,
            {"mpv (FLAC)", {"mpv", "--no-video", "--really-quiet", "--ao=pulse", flac}, false});
    }
    std::printf(
        "%.0f s of 44100 Hz stereo 16-bit, on a private daemon's null sink (48000 Hz "
        "16-bit stereo), %u cores\n\n",
        seconds, std::thread::hardware_concurrency());
    std::printf("| Player | wall s | CPU s | CPU / sox's | context switches | per second |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::vector<PlayerCost> costs;
    for (const Player& player : players) {
        costs.push_back(runPlayer(player.argv, player.onTerminal));
    }
    const double soxCpu = costs[quarnRuns].cpuSeconds;
    for (size_t k = 0; k < players.size(); ++k) {
        const PlayerCost& cost = costs[k];
        if (!cost.ran) {
            std::printf("| %s | did not play | | | | |\n", players[k].name.c_str());
            continue;
        }
        std::printf("| %s | %.1f | %.2f | %.2f | %lld | %.0f |\n", players[k].name.c_str(),
                    cost.wallSeconds, cost.cpuSeconds, soxCpu > 0 ? cost.cpuSeconds / soxCpu : 0.0,
                    cost.switches, static_cast<double>(cost.switches) / cost.wallSeconds);
    }
    for (size_t k = 0; k < quarnRuns; ++k) {
        const PlayerCost& cost = costs[k];
        std::printf(
            "\n%s, by thread (as last seen, a tenth of a second before its end at most):\n\n",
            players[k].name.c_str());
        std::printf("| Thread | CPU s | context switches | per second |\n|---|---|---|---|\n");
        for (size_t t = 0; t < cost.threads.size(); ++t) {
            const ThreadCost& thread = cost.threads[t];
            std::printf("| %s | %.3f | %lld | %.0f |\n",
                        threadRole(thread, t, cost.threads.front().tid).c_str(), thread.cpuSeconds,
                        thread.switches, static_cast<double>(thread.switches) / cost.wallSeconds);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
