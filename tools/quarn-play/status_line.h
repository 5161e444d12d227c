#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

struct StatusView {
    std::string name;
    int64_t position = 0;  // frames into the file
    int64_t length = 0;    // -1: not known
    int32_t sampleRate = 0;
    int64_t buffered = 0;  // frames decoded ahead of what is heard
    std::string format;    // "48000 Hz stereo 16-bit"
    std::string engine;
    uint64_t underruns = 0;
    double volume = 1.0;
    bool muted = false;
    bool paused = false;
    bool noDevice = false;  // the device is lost and none has come back yet
};

// "song.flac  01:23.4 / 03:45  buffered 412 ms  48000 Hz stereo 16-bit  Core Audio  ..." in at
// most columns characters: the least wanted fields are dropped first (the buffered time, the
// engine, the format, the underruns, the volume), then the name is shortened; the position and
// the states (paused, no device) stay.
std::string statusText(const StatusView& view, size_t columns = SIZE_MAX);
// Characters (UTF-8 code points) of text.
size_t columnsOf(const std::string& text);

// The status on standard output: one line redrawn in place on a terminal, as wide as the
// terminal less one column so that it never wraps; a plain line a second otherwise; nothing when
// quiet. Messages go between without tearing it.
class StatusLine {
public:
    StatusLine(bool quiet);

    void show(const StatusView& view);
    // Redrawn in place on a terminal as often as it changes (else a line a second, or nothing).
    bool drawsLive() const { return !m_quiet && m_terminal; }
    // Draws the last status again at once (after the terminal came back from a stop).
    void redraw();
    // A line of its own on stream (standard output or error), below the status.
    void message(std::FILE* stream, const std::string& line);
    // Leaves the last status on its line (without a terminal, prints it).
    void finish();

private:
    void clear();

    bool m_quiet;
    bool m_terminal;
    bool m_shown = false;
    StatusView m_view;     // last shown
    std::string m_drawn;   // last printed
    std::string m_latest;  // the text of the last shown
    std::chrono::steady_clock::time_point m_lastDraw{};
};
