// The Windows build's terminal: no keys (the console is left as it is); the status line still
// shows.
#include "terminal.h"

#include <thread>

Terminal::Terminal() = default;

Terminal::~Terminal() = default;

Key Terminal::readKey(std::chrono::milliseconds timeout) {
    std::this_thread::sleep_for(timeout);
    return Key::none;
}

Key Terminal::takeKey() {
    return Key::none;
}

bool Terminal::continued() {
    return false;
}
