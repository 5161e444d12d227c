/*
 * Gathers timed readings of a render's clock on a reader thread and prints them later. The
 * readings are appended without a lock, so they may be printed only once the reader has stopped.
 */
#include "clock_readings.h"

#include <windows.h>

#include <cstdio>

double counterSeconds() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

ClockReadings::ClockReadings(Rondo::ISyncClock& clock)
    : m_clock(clock), m_reader([this] { read(); }) {
    // Room for 65,536 readings, about a minute at one per millisecond, before the vector has to
    // reallocate during a run.
    m_readings.reserve(64 * 1024);
}

void ClockReadings::start() {
    m_reader.start();
}

void ClockReadings::stop() {
    m_reader.stop();
}

void ClockReadings::print() const {
    for (const Reading& reading : m_readings) {
        std::printf("reading %.7f %lld\n", reading.seconds, static_cast<long long>(reading.clock));
    }
    std::fflush(stdout);
}

void ClockReadings::read() {
    const double before = counterSeconds();
    const int64_t clock = m_clock.getTime();
    const double after = counterSeconds();
    // A reading that took more than a millisecond says little about when it was made.
    if (after - before < 1e-3) {
        m_readings.push_back({(before + after) / 2, clock});
    }
}
