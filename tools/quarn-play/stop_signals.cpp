/*
 * Records a stop signal in a flag and writes a byte to a pipe to wake a poll, using in the handler
 * only write, which is async-signal-safe.
 */
#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};

void onSignal(int signal) {
    const int savedErrno = errno;
    g_signal = signal;
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes a waiter.
        [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void catchStopSignals() {
    // Made once, before the handlers that use it; O_NONBLOCK keeps the handler from hanging on a
    // full pipe.
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
    return g_signal;
}

int stopSignalFd() {
    return g_pipe[0];
}
