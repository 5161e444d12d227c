/*
 * Builds the status text from a snapshot of the player and puts it on standard output, fitted to
 * the width of a terminal or as plain lines elsewhere. Each show stores the snapshot first, then
 * decides whether enough time has passed and, on a terminal, whether the text has changed. A flag
 * tells whether a status line stands on the terminal; messages erase that line first, and the next
 * show draws it anew. Finishing ends the line so that later output starts below it.
 */
#include "status_line.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr size_t kDefaultColumns = 80;  // when the terminal does not say
constexpr const char* kEllipsis = "\u2026";

// mm:ss.d, or mm:ss without tenths.
std::string clockText(int64_t frames, int32_t rate, bool tenths) {
    if (frames < 0) {
        return tenths ? "--:--.-" : "--:--";
    }
    // Counted in tenths of a second: 4003200 frames at 48000 Hz are 834 units, shown as 01:23.4.
    // Minutes run on past 59, as there is no hours part.
    const int64_t units = rate > 0 ? std::max<int64_t>(0, frames) * 10 / rate : 0;
    char text[32];
    if (tenths) {
        std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", static_cast<long long>(units / 600),
                      static_cast<long long>(units / 10 % 60), static_cast<long long>(units % 10));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(units / 600),
                      static_cast<long long>(units / 10 % 60));
    }
    return text;
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first columns characters of text.
std::string firstColumns(const std::string& text, size_t columns) {
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end) {
        // Stops at the first byte of the character after the last one wanted, so a multi-byte
        // character is never cut in half.
        if (!continuationByte(text[end]) && seen++ == columns) {
            break;
        }
    }
    return text.substr(0, end);
}

// Columns of the terminal on standard output.
size_t terminalColumns() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console) == 0) {
        return kDefaultColumns;
    }
    // The visible window counts, not the scroll buffer; Right is inclusive, hence the + 1.
    const int columns = console.srWindow.Right - console.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : kDefaultColumns;
#else
    winsize size{};
    // A width of 0 counts as no answer, so the result is at least 1 and show can take one column
    // off it.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return kDefaultColumns;
    }
    return size.ws_col;
#endif
}

bool standardOutputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

struct Field {
    std::string text;
    int dropOrder;  // lower goes first; 0 never goes
};

}  // namespace

size_t columnsOf(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

std::string statusText(const StatusView& view, size_t columns) {
    const int64_t bufferedMs =
        view.sampleRate > 0 ? std::max<int64_t>(0, view.buffered) * 1000 / view.sampleRate : 0;
    std::vector<Field> fields = {
        {clockText(view.position, view.sampleRate, true) + " / " +
             clockText(view.length, view.sampleRate, false),
         0},
        {"buffered " + std::to_string(bufferedMs) + " ms", 1},
        {view.format, 3},
        {"volume " + std::to_string(static_cast<int>(view.volume * 100 + 0.5)) + "%" +
             (view.muted ? " muted" : ""),
         5},
    };
    // A device that does not say which engine plays says no underruns either.
    if (!view.engine.empty()) {
        // Position 3 lies after the format and before the volume.
        fields.insert(fields.begin() + 3,
                      {{view.engine, 2}, {"underruns " + std::to_string(view.underruns), 4}});
    }
    if (view.noDevice) {
        fields.push_back({"[no device]", 0});
    }
    if (view.paused) {
        fields.push_back({"[paused]", 0});
    }
    const auto join = [&](const std::string& name) {
        std::string text = name;
        for (const Field& field : fields) {
            text += "  " + field.text;
        }
        return text;
    };
    // Fields go, least wanted first, until the whole name fits.
    for (int order = 1; order <= 5 && columnsOf(join(view.name)) > columns; ++order) {
        std::erase_if(fields, [order](const Field& field) { return field.dropOrder == order; });
    }
    // The width of everything but the name, separators included.
    const size_t rest = columnsOf(join(""));
    if (rest + columnsOf(view.name) <= columns) {
        return join(view.name);
    }
    // Then the name is shortened, to one character and the ellipsis at the least.
    const size_t nameColumns = columns > rest + 2 ? columns - rest - 1 : 1;
    // The outer cut matters when even the shortest name does not fit; it then takes characters off
    // the end of the fields.
    return firstColumns(join(firstColumns(view.name, nameColumns) + kEllipsis), columns);
}

StatusLine::StatusLine(bool quiet) : m_quiet(quiet), m_terminal(standardOutputIsTerminal()) {}

void StatusLine::show(const StatusView& view) {
    if (m_quiet) {
        return;
    }
    // Stored before the time checks, so that redraw and finish have the newest state even when
    // this call prints nothing.
    m_view = view;
    const auto now = std::chrono::steady_clock::now();
    if (m_terminal) {
        // Redrawn when it changes, about ten times a second at most (the caller's pace).
        if (m_shown && now - m_lastDraw < 90ms) {
            return;
        }
        const std::string text = statusText(view, terminalColumns() - 1);
        if (text == m_drawn) {
            return;
        }
        // Back to the first column, write over the old text, then erase what a longer old line
        // left to the right.
        std::printf("\r%s\x1b[K", text.c_str());
        m_drawn = text;
        m_lastDraw = now;
        m_shown = true;
        m_latest = text;
    } else {
        // m_shown stays false on this path, so clear has nothing to erase and finish adds no empty
        // line.
        if (now - m_lastDraw < 1s) {
            return;
        }
        m_latest = statusText(view);
        std::printf("%s\n", m_latest.c_str());
        m_lastDraw = now;
        m_drawn = m_latest;
    }
    std::fflush(stdout);
}

void StatusLine::redraw() {
    if (m_quiet || !m_terminal || m_latest.empty()) {
        return;
    }
    // Both resets are needed: the empty m_drawn defeats the check for unchanged text, and the
    // false m_shown skips the 90 ms wait.
    m_drawn.clear();
    m_shown = false;
    show(m_view);
}

void StatusLine::message(std::FILE* stream, const std::string& line) {
    // Erased and flushed before the message is written, which keeps the order right when stream is
    // standard error. Messages appear even when quiet.
    clear();
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

void StatusLine::finish() {
    // Without a terminal the last state ends the plain lines.
    if (!m_terminal && !m_quiet && m_view.sampleRate > 0) {
        m_latest = statusText(m_view);
        if (m_latest != m_drawn) {
            std::printf("%s\n", m_latest.c_str());
            m_drawn = m_latest;
            std::fflush(stdout);
        }
    }
    if (m_shown) {
        std::printf("\n");
        std::fflush(stdout);
        // A second finish adds no further newline, and a later message does not erase the line
        // left behind.
        m_shown = false;
    }
}

void StatusLine::clear() {
    if (m_shown) {
        std::printf("\r\x1b[K");
        std::fflush(stdout);
        m_shown = false;
        // Without this, a status with the same text would count as already drawn and stay missing.
        m_drawn.clear();
    }
}
