#pragma once

#include <termios.h>
#include <chrono>

enum class Key { none, pause, quit, back, forward, volumeDown, volumeUp, mute, next };

// The keys of a terminal on standard input: unbuffered and without echo while the player runs,
// as it was again afterwards. Signals still come from the terminal (Ctrl-C).
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool keys() const { return m_raw; }
    // The next key, waiting up to timeout for one; none when none came (or on no terminal,
    // after the wait).
    Key readKey(std::chrono::milliseconds timeout);

private:
    bool m_raw = false;
    termios m_saved{};
};
