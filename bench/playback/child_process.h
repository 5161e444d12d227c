#pragma once

#include <map>
#include <string>
#include <vector>

// What a child run said on its standard output.
struct ChildOutput {
    bool ok = false;                        // started and exited with status 0
    std::map<std::string, double> results;  // its "result <key> <value>" lines
    int waitingLines = 0;                   // its lines that begin with "Waiting Samples "
};

// Runs program (this program when empty) with args and reads its standard output to the end.
// Other lines go on to standard error.
ChildOutput runChild(const std::vector<std::string>& args, const std::string& program = "");

// Takes one line of a child's output into output: false when it is neither a result nor a
// "Waiting Samples" line.
bool takeOutputLine(const char* line, ChildOutput& output);
