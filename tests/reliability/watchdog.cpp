#include "reliability/watchdog.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace quarn::reliability {

namespace {

// Long enough for gdb to attach and walk every thread of a large test under a sanitizer.
constexpr int kStackDumpLimitMs = 60000;

// Every thread's stack on standard error, from gdb attached to this process in batch mode, so
// that a hang leaves on record where each thread was. Gives up (and says so) when gdb cannot be
// started or does not finish in time.
void printEveryStack() {
    const std::string pid = std::to_string(getpid());
#ifdef PR_SET_PTRACER
    // Where the kernel admits only declared tracers, declare gdb one; elsewhere this is refused
    // and harmless.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("watchdog: fork for gdb");
        return;
    }
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execlp("gdb", "gdb", "--batch", "--nx", "-p", pid.c_str(), "-ex", "info threads", "-ex",
               "thread apply all bt", static_cast<char*>(nullptr));
        std::perror("watchdog: starting gdb");
        _exit(127);
    }
    constexpr int kPollMs = 50;
    for (int waited = 0; waited < kStackDumpLimitMs; waited += kPollMs) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return;
        }
        usleep(kPollMs * 1000);
    }
    std::fprintf(stderr, "watchdog: gdb did not finish within %d ms\n", kStackDumpLimitMs);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

CWatchdog::CWatchdog(std::string what, std::chrono::milliseconds limit)
    : m_what(std::move(what)), m_thread([this, limit] { watch(limit); }) {}

CWatchdog::~CWatchdog() {
    {
        std::lock_guard<std::mutex> lock(m_guard);
        m_disarmed = true;
    }
    m_done.notify_all();
    m_thread.join();
}

void CWatchdog::step(std::string what) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_what = std::move(what);
}

void CWatchdog::watch(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_guard);
    if (m_done.wait_for(lock, limit, [this] { return m_disarmed; })) {
        return;
    }
    std::fprintf(stderr, "watchdog: hung for %lld ms in: %s\n",
                 static_cast<long long>(limit.count()), m_what.c_str());
    std::fflush(stderr);
    printEveryStack();
    // Nothing may run on: the hung threads hold locks that any orderly exit would wait for.
    std::abort();
}

}  // namespace quarn::reliability
