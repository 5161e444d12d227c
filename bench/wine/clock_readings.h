#pragma once

#include <cstdint>
#include <vector>

#include "millisecond_reader.h"
#include "rondo/render.h"

// A thread that reads the render's clock about once a millisecond, at a random point within it,
// timed by the performance counter on both sides of each reading. Under Wine that counter is
// Linux's CLOCK_MONOTONIC_RAW, so that the parent can set each reading beside its recording of the
// sound server's monitor.
class ClockReadings {
public:
    explicit ClockReadings(Rondo::ISyncClock& clock);
    ClockReadings(const ClockReadings&) = delete;
    ClockReadings& operator=(const ClockReadings&) = delete;

    void start();
    void stop();
    // After stop: one line "reading <counter seconds> <clock in samples>" per reading.
    void print() const;

private:
    struct Reading {
        double seconds;  // the performance counter, between the two sides of the reading
        int64_t clock;
    };
    void read();

    Rondo::ISyncClock& m_clock;
    std::vector<Reading> m_readings;
    MillisecondReader m_reader;  // last: its thread ends before the members it reads go
};

// The performance counter now, in seconds.
double counterSeconds();
