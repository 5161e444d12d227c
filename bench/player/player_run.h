#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What one thread of a player cost, as the kernel counted it.
struct ThreadCost {
    pid_t tid = 0;
    std::string name;  // its comm
    double cpuSeconds = 0.0;
    long long switches = 0;  // voluntary + involuntary
};

// What one run of a player cost: the whole process from wait4 (every thread, ended ones too),
// and its threads as last seen while it lived (a tenth of a second before its end at most).
struct PlayerCost {
    bool ran = false;  // started, and exited with status 0
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;          // user + system
    long long switches = 0;           // voluntary + involuntary
    std::vector<ThreadCost> threads;  // in the order they were made
};

// Runs argv (argv[0] looked up in PATH) to its end with standard input from /dev/null, on a
// pseudo-terminal of 120 columns when onTerminal (its output read and dropped), else with its
// output dropped.
PlayerCost runPlayer(const std::vector<std::string>& argv, bool onTerminal);

// Whether program is found in PATH.
bool onPath(const std::string& program);
