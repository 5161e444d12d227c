// quarn-bench-streams: what a sound server spends on many quarn-play processes at once, each
// playing its own tone on the same private daemon, for 1 to 16 streams. Prints a table; asserts
// nothing.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/private_server.h"
#include "proc_counters.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::PrivateServer;

// One table row. The CPU and switch figures are rates per second of the measured window, not
// totals.
struct Measure {
    int streams = 0;
    int played = 0;  // players that exited 0
    double cpuMsPerSecond = 0.0;
    double switchesPerSecond = 0.0;
};

// The tone follows from the index, so players running together differ: index 0 plays 300, index 15
// plays 1800. The argument strings are built before the fork, which leaves the child little to do
// but redirect and exec.
pid_t startPlayer(int index, int seconds) {
    const std::string tone = std::to_string(300 + 100 * index);
    const std::string length = std::to_string(seconds);
    const std::string endpoint = std::string("pulse:") + PrivateServer::kSink;
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input and output go to /dev/null so that no player writes into the table;
        // standard error stays connected for its messages.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execl(QUARN_PLAY_PATH, QUARN_PLAY_PATH, "--endpoint", endpoint.c_str(), "--quiet", "--tone",
              tone.c_str(), "--seconds", length.c_str(), "--volume", "0.05",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. The status 127 keeps this player out of the played count,
        // and _exit leaves the stdio buffers copied from the parent unflushed.
        _exit(127);
    }
    return pid;
}

// The server's counters over seconds, from one second after streams players started together.
Measure measure(pid_t server, int streams, int seconds) {
    std::vector<pid_t> players;
    for (int k = 0; k < streams; ++k) {
        // Two seconds longer than the window: one passes before the first reading, the other keeps
        // the tones going past the second. With a window of 10 s, each player gets 12 s and is
        // measured from about 1 s to 11 s.
        players.push_back(startPlayer(k, seconds + 2));
    }
    std::this_thread::sleep_for(1s);
    const ThreadCounters before = readOtherProcessCounters(server);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ThreadCounters after = readOtherProcessCounters(server);
    // The rates are divided by the time that really passed, since a sleep can run over.
    const double window =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Measure result;
    result.streams = streams;
    result.cpuMsPerSecond = static_cast<double>(after.cpuNs - before.cpuNs) / 1e6 / window;
    result.switchesPerSecond = static_cast<double>(after.switches() - before.switches()) / window;
    for (const pid_t player : players) {
        int status = 0;
        // Waiting for the players here also keeps one row's streams from running on into the next
        // row's window.
        waitpid(player, &status, 0);
        result.played += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 here and so ends in the usage message.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (seconds < 1 || seconds > 600) {
        std::fputs("usage: quarn-bench-streams [SECONDS]   (per stream count, default 10)\n",
                   stderr);
        return 2;
    }
    PrivateServer server;
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "quarn-bench-streams: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_until(server.startedAt() + PrivateServer::kIdleRenderAhead);
    // With no streams this is the server's own cost, which the later rows subtract.
    const Measure idle = measure(server.pid(), 0, seconds);
    std::printf(
        "Server CPU (user + system, all its threads) and context switches while N quarn-play "
        "processes play a tone each, 48000 Hz 16-bit stereo, %d s per row\n\n",
        seconds);
    std::printf("| streams | played | server CPU ms/s | beyond idle, per stream | server cs/s |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| 0 (idle) | - | %.2f | - | %.0f |\n", idle.cpuMsPerSecond,
                idle.switchesPerSecond);
    bool ok = true;
    for (const int streams : {1, 2, 4, 8, 16}) {
        const Measure row = measure(server.pid(), streams, seconds);
        // A row with a failed player is still printed, but the exit status becomes 1.
        ok = ok && row.played == streams;
        // If idle costs 4 ms/s and 8 streams cost 12 ms/s, the column shows (12 - 4) / 8 = 1 ms/s
        // per stream.
        std::printf("| %d | %d | %.2f | %.3f | %.0f |\n", streams, row.played, row.cpuMsPerSecond,
                    (row.cpuMsPerSecond - idle.cpuMsPerSecond) / streams, row.switchesPerSecond);
        std::fflush(stdout);
    }
    server.stop();
    return ok ? 0 : 1;
}
