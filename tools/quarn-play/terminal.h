#pragma once

#include <chrono>
#include <string>

enum class Key { none, pause, quit, back, forward, volumeDown, volumeUp, mute, next };

// The keys of a terminal on standard input: unbuffered and without echo while the player runs,
// as it was again afterwards and while the player is stopped (Ctrl-Z): a continued player takes
// the terminal back, whatever the shell did to it meanwhile. Signals still come from the
// terminal (Ctrl-C, Ctrl-Z). One terminal at a time.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool keys() const { return m_raw; }
    // The next key, waiting up to timeout for one; none when none came (or on no terminal, or in
    // the background, after the wait).
    Key readKey(std::chrono::milliseconds timeout);
    // True once after the player was continued: what it drew may be gone.
    bool continued();

private:
    // The key at the front of what was typed, removed from it.
    Key takeKey();

    bool m_raw = false;
    std::string m_typed;  // read and not yet taken: several keys may come in one read
};
