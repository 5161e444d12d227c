#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "stop_signals.h"

namespace {

// What the signal handlers need: the terminal's modes before and while the player runs.
termios g_saved{};
termios g_raw{};
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_continued = 0;

bool inForeground() {
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// Takes the terminal again, unless the player runs in the background (where changing it would
// stop the player until it comes to the foreground, which continues it once more).
void takeTerminal() {
    if (g_active != 0 && inForeground()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_raw);
    }
}

void onContinue(int /*signal*/) {
    const int savedErrno = errno;
    takeTerminal();
    g_continued = 1;
    errno = savedErrno;
}

void onTerminalStop(int signal) {
    const int savedErrno = errno;
    // The shell gets the terminal as it was; then the player stops as it would have.
    if (g_active != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    struct sigaction mine {};
    sigaction(signal, &fallback, &mine);
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &stopping, nullptr);
    // Continued (or the stop was not allowed, as in a group without a shell).
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    sigaction(signal, &mine, nullptr);
    takeTerminal();
    g_continued = 1;
    errno = savedErrno;
}

void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

Terminal::Terminal() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &g_saved) != 0) {
        return;
    }
    g_raw = g_saved;
    g_raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    g_raw.c_cc[VMIN] = 0;
    g_raw.c_cc[VTIME] = 0;
    m_raw = tcsetattr(STDIN_FILENO, TCSANOW, &g_raw) == 0;
    if (m_raw) {
        g_active = 1;
        handle(SIGTSTP, onTerminalStop);
        handle(SIGCONT, onContinue);
    }
}

Terminal::~Terminal() {
    if (m_raw) {
        handle(SIGTSTP, SIG_DFL);
        handle(SIGCONT, SIG_DFL);
        g_active = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    }
}

bool Terminal::continued() {
    if (g_continued == 0) {
        return false;
    }
    g_continued = 0;
    return true;
}

Key Terminal::readKey(std::chrono::milliseconds timeout) {
    if (m_typed.empty()) {
        // A stop signal ends the wait, keys or none.
        const bool keys = m_raw && inForeground();
        pollfd waits[2] = {{stopSignalFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(waits, keys ? 2 : 1, static_cast<int>(timeout.count())) <= 0 ||
            (waits[1].revents & POLLIN) == 0) {
            return Key::none;
        }
        char bytes[64];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0) {
            return Key::none;
        }
        m_typed.append(bytes, static_cast<size_t>(got));
    }
    return takeKey();
}
Key Terminal::takeKey() {
    // Arrows come as ESC [ C and ESC [ D; other escape sequences are dropped whole.
    if (m_typed[0] == '\x1b') {
        const size_t end = m_typed.size() >= 3 && m_typed[1] == '[' ? 3 : 1;
        const char code = end == 3 ? m_typed[2] : '\0';
        m_typed.erase(0, end);
        return code == 'C' ? Key::forward : code == 'D' ? Key::back : Key::none;
    }
    const char typed = m_typed[0];
    m_typed.erase(0, 1);
    switch (typed) {
        case ' ':
            return Key::pause;
        case 'q':
        case 'Q':
            return Key::quit;
        case '9':
            return Key::volumeDown;
        case '0':
            return Key::volumeUp;
        case 'm':
        case 'M':
            return Key::mute;
        case 'n':
        case 'N':
            return Key::next;
        default:
            return Key::none;
    }
}
