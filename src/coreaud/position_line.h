#pragma once

#include <cstdint>
#include <deque>

// Where the stream's device is, from the readings of its stream clock: the frames it had heard,
// and the performance-counter time that it gives them. Each reading places a line, heard = the
// position + the seconds since its time at the rate.
//
// A device that counts its position through the period it plays gives the line at every reading.
// Wine's Core Audio moves its position once a period (by whole periods of 10 ms) and gives the
// time of the query, not of the position: a reading falls short of the sample heard by how long
// ago the position last moved, up to a period. Once the position is seen to move in whole periods,
// the sample heard is at least every reading's line and at most a period beyond the latest
// reading's; the highest line of the last second within that bound is the reading that came
// soonest after a move. Steps in whole periods alone do not tell such a device: one that counts
// every frame, read at whole periods apart, steps so too. Only a position that once moved further
// than the time between two readings does. Readings from before the position first moved (the
// stream's start, when Wine holds it at 0 for about 20 ms) place no line of their own there.
class CPositionLine {
public:
    // Position steps needed to tell that the device moves its position in whole periods.
    static constexpr int kStepsToLearn = 2;

    explicit CPositionLine(double rate = 0.0) : m_rate(rate) {}

    // A new stream at rate: nothing known.
    void restart(double rate);
    // The device had heard position frames at seconds (of the performance counter).
    void observe(double position, double seconds);
    // The frames heard at seconds, on the line that the readings place; 0 before any reading.
    double heardAt(double seconds) const;

    // The device's period in frames, once its position is seen to move in whole periods; 0
    // otherwise.
    int64_t period() const {
        return !m_everyFrame && m_ranAhead && m_steps >= kStepsToLearn ? m_period : 0;
    }

private:
    struct Reading {
        double position;
        double seconds;
    };
    double lineAt(const Reading& reading, double seconds) const {
        return reading.position + (seconds - reading.seconds) * m_rate;
    }
    void learnStep(int64_t step);

    double m_rate = 0.0;
    bool m_read = false;
    Reading m_latest{};
    int64_t m_period = 0;  // the greatest common step of the position so far, in frames
    int m_steps = 0;
    bool m_everyFrame = false;  // the steps showed no period: a position that counts every frame
    bool m_ranAhead = false;    // a step was longer than the time it took
    // Readings since the position first moved, of the last second, highest lines first kept.
    std::deque<Reading> m_recent;
};
