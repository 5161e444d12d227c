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
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, static_cast<int>(timeout.count())) <= 0) {
        return Key::none;
    }
    char bytes[8] = {};
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
        return Key::none;
    }
    // Arrows come as ESC [ C and ESC [ D.
    if (got >= 3 && bytes[0] == '\x1b' && bytes[1] == '[') {
        return bytes[2] == 'C' ? Key::forward : bytes[2] == 'D' ? Key::back : Key::none;
    }
    switch (bytes[0]) {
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
