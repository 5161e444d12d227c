#include "status_line.h"

#include <unistd.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// mm:ss.d, or mm:ss without tenths.
std::string clockText(int64_t frames, int32_t rate, bool tenths) {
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

}  // namespace

std::string statusText(const StatusView& view) {
    const int64_t bufferedMs =
        view.sampleRate > 0 ? std::max<int64_t>(0, view.buffered) * 1000 / view.sampleRate : 0;
    std::string text = view.name + "  " + clockText(view.position, view.sampleRate, true) + " / " +
                       clockText(view.length, view.sampleRate, false) + "  buffered " +
                       std::to_string(bufferedMs) + " ms  " + view.format + "  " + view.engine +
                       "  underruns " + std::to_string(view.underruns) + "  volume " +
                       std::to_string(static_cast<int>(view.volume * 100 + 0.5)) + "%";
    if (view.muted) {
        text += " muted";
    }
    if (view.paused) {
        text += "  [paused]";
    }
    return text;
}

StatusLine::StatusLine(bool quiet) : m_quiet(quiet), m_terminal(isatty(STDOUT_FILENO) != 0) {}

void StatusLine::show(const StatusView& view) {
    if (m_quiet) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::string text = statusText(view);
    if (m_terminal) {
        // Redrawn when it changes, at most ten times a second.
        if (text == m_drawn || (m_shown && now - m_lastDraw < 100ms)) {
            return;
        }
        std::printf("\r%s\x1b[K", text.c_str());
        m_drawn = text;
        m_lastDraw = now;
        m_shown = true;
    } else if (now - m_lastDraw >= 1s) {
        std::printf("%s\n", text.c_str());
        m_lastDraw = now;
        m_drawn = text;
    }
    m_latest = text;
    std::fflush(stdout);
}

void StatusLine::message(std::FILE* stream, const std::string& line) {
    clear();
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

void StatusLine::finish() {
    // Without a terminal the last state ends the plain lines.
    if (!m_terminal && !m_quiet && m_latest != m_drawn) {
        std::printf("%s\n", m_latest.c_str());
        m_drawn = m_latest;
        std::fflush(stdout);
    }
    if (m_shown) {
        std::printf("\n");
        std::fflush(stdout);
        m_shown = false;
    }
}

void StatusLine::clear() {
    if (m_shown) {
        std::printf("\r\x1b[K");
        std::fflush(stdout);
        m_shown = false;
        m_drawn.clear();
    }
}
