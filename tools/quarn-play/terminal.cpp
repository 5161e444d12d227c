#include "terminal.h"

#include <poll.h>
#include <unistd.h>

#include <thread>

Terminal::Terminal() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &m_saved) != 0) {
        return;
    }
    termios raw = m_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    m_raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

Terminal::~Terminal() {
    if (m_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
}

Key Terminal::readKey(std::chrono::milliseconds timeout) {
    if (!m_raw) {
        std::this_thread::sleep_for(timeout);
        return Key::none;
    }
    if (m_typed.empty()) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, static_cast<int>(timeout.count())) <= 0) {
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
