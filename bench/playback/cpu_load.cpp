/*
 * Runs stress-ng as a child process found through PATH; start records its pid, and stop, which the
 * destructor also calls, asks it to end and waits for it.
 */
#include "cpu_load.h"

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

extern char** environ;

CpuLoad::~CpuLoad() {
    stop();
}

bool CpuLoad::start(int workers, int seconds) {
    std::string count = std::to_string(workers);
    std::string timeout = std::to_string(seconds) + "s";
    char program[] = "stress-ng";
    char cpu[] = "--cpu";
    char limit[] = "--timeout";
    char quiet[] = "--quiet";
    char* argv[] = {program, cpu, count.data(), limit, timeout.data(), quiet, nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    m_pid = pid;
    return true;
}

void CpuLoad::stop() {
    if (m_pid == 0) {
        return;
    }
    // stress-ng ends its own workers when it is asked to end.
    kill(m_pid, SIGTERM);
    // Waiting reaps the child, and clearing the pid turns a second stop into a no-op.
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = 0;
}
