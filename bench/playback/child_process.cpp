/*
 * Runs a program as a child process and turns the lines it prints into numbers. runChild starts it
 * with its standard output on a pipe, readLines drains that pipe line by line, and takeOutputLine
 * sorts each line into the ChildOutput or turns it down, in which case it is passed on to standard
 * error. ok stays false on every early return.
 */
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// Takes ownership of fd: fclose closes it along with the stream, and it is closed directly when no
// stream can be made.
void readLines(int fd, ChildOutput& output) {
    std::FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        close(fd);
        return;
    }
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, stream) > 0) {
        if (!takeOutputLine(line, output)) {
            std::fputs(line, stderr);
        }
    }
    std::free(line);
    std::fclose(stream);
}

}  // namespace

bool takeOutputLine(const char* line, ChildOutput& output) {
    char key[64] = {};
    double value = 0.0;
    if (std::strncmp(line, "Waiting Samples ", 16) == 0) {
        ++output.waitingLines;
    } else if (std::sscanf(line, "result %63s %lf", key, &value) == 2) {
        // After two waiting lines, "result glitches 3" stores glitches = 3 and waiting_at_glitches
        // = 2. A repeated key overwrites both.
        output.results[key] = value;
        // A mark: how many lines had come by then.
        output.results[std::string("waiting_at_") + key] = output.waitingLines;
    } else {
        return false;
    }
    return true;
}

ChildOutput runChild(const std::vector<std::string>& args, const std::string& program) {
    ChildOutput output;
    // readlink adds no terminator, so the zero fill and the byte held back provide it.
    char self[4096] = {};
    if (program.empty() && readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return output;
    }
    std::vector<std::string> words = {program.empty() ? std::string(self) : program};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers reach into the strings of words, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return output;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to close before reading, or the pipe would never report its end.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return output;
    }
    readLines(pipeFds[0], output);
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    int status = 0;
    waitpid(pid, &status, 0);
    output.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}
