#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

struct StatusView {
    std::string name;
    int64_t position = 0;  // frames into the file
    int64_t length = 0;
    int32_t sampleRate = 0;
    int64_t buffered = 0;  // frames decoded ahead of what is heard
    std::string format;    // "48000 Hz stereo 16-bit"
    std::string engine;
    uint64_t underruns = 0;
    double volume = 1.0;
    bool muted = false;
    bool paused = false;
};

// "song.flac  01:23.4 / 03:45  buffered 412 ms  48000 Hz stereo 16-bit  Core Audio  ..."
std::string statusText(const StatusView& view);

// The status on standard output: one line redrawn in place on a terminal, a plain line a second
// otherwise, nothing when quiet. Messages go between without tearing it.
class StatusLine {
public:
    StatusLine(bool quiet);

    void show(const StatusView& view);
    // A line of its own on stream (standard output or error), below the status.
    void message(std::FILE* stream, const std::string& line);
    // Leaves the last status on its line (without a terminal, prints it).
    void finish();

private:
    void clear();

    bool m_quiet;
    bool m_terminal;
    bool m_shown = false;
    std::string m_drawn;   // last printed
    std::string m_latest;  // last shown
    std::chrono::steady_clock::time_point m_lastDraw{};
};
