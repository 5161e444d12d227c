/*
 * Starts a player as a child process, on a pseudo-terminal or with its output dropped, and
 * measures what the run costs. While the child lives, a loop samples its threads from /proc about
 * ten times a second and empties the terminal. The thread figures must be gathered then, because
 * the /proc entries are gone once the child is reaped; the totals for the process come from wait4
 * at the end.
 */
#include "player_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

ThreadCost readThread(pid_t pid, pid_t tid) {
    ThreadCost cost;
    cost.tid = tid;
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    std::ifstream(task + "/comm") >> cost.name;
    std::ifstream schedstat(task + "/schedstat");
    long long ns = 0;
    if (schedstat >> ns) {
        cost.cpuSeconds = static_cast<double>(ns) / 1e9;
    }
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches the voluntary_ctxt_switches line and the nonvoluntary_ctxt_switches line, so the
        // two are summed.
        if (line.find("ctxt_switches:") != std::string::npos) {
            cost.switches += std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    return cost;
}

// Every thread of pid now, by thread id.
std::map<pid_t, ThreadCost> readThreads(pid_t pid) {
    std::map<pid_t, ThreadCost> threads;
    // With an error code the iterator starts out empty, rather than throwing, when the process has
    // no /proc entry any more.
    std::error_code ignored;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(task, ignored)) {
        const pid_t tid = std::atoi(entry.path().filename().c_str());
        if (tid > 0) {
            threads[tid] = readThread(pid, tid);
        }
    }
    return threads;
}

double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

PlayerCost runPlayer(const std::vector<std::string>& argv, bool onTerminal) {
    std::vector<char*> args;
    // execvp takes writable strings and a null at the end of the list; args points into copies,
    // which must not change before the call.
    std::vector<std::string> copies = argv;
    for (std::string& arg : copies) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    int master = -1;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (onTerminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 120;
        pid = forkpty(&master, nullptr, nullptr, &size);
    } else {
        pid = fork();
    }
    if (pid == 0) {
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        if (!onTerminal) {
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        execvp(args[0], args.data());
        // Reached only if execvp failed; the nonzero status makes ran false in the parent.
        _exit(127);
    }
    PlayerCost cost;
    if (pid < 0) {
        return cost;
    }
    std::map<pid_t, ThreadCost> lastSeen;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        for (const auto& [tid, thread] : readThreads(pid)) {
            // A later sample replaces the earlier one, and a thread that has ended keeps its last.
            lastSeen[tid] = thread;
        }
        if (master >= 0) {
            pollfd output{master, POLLIN, 0};
            // A player that prints a lot would block once the terminal's buffer is full. The zero
            // timeout keeps poll from waiting when there is nothing to read.
            while (poll(&output, 1, 0) > 0) {
                char bytes[4096];
                if (read(master, bytes, sizeof bytes) <= 0) {
                    break;
                }
            }
        }
        usleep(100000);
    }
    if (master >= 0) {
        close(master);
    }
    // The end is noticed at the next pass of the loop, so this can include up to about 0.1 s of
    // sleep.
    cost.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    for (const auto& [tid, thread] : lastSeen) {
        cost.threads.push_back(thread);
    }
    return cost;
}
