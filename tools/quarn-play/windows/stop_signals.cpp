// The Windows build's stop signals: Ctrl-C (SIGINT) and SIGTERM, through the C runtime.
#include <csignal>

#include "stop_signals.h"

namespace {

volatile std::sig_atomic_t g_signal = 0;

void onSignal(int signal) {
    g_signal = signal;
    // The runtime resets the handler to the default before it calls it.
    std::signal(signal, onSignal);
}

}  // namespace

void catchStopSignals() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

int stopSignal() {
    return g_signal;
}
