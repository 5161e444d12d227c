#include "stop_signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal) {
    g_signal = signal;
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
    return g_signal;
}
