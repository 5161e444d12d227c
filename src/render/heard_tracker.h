#pragma once

#include <cstdint>

// Where the device is, within the frames that the render wrote in one run of the playback task,
// between the task's device queries. Each query says either how many of the frames written so far
// the device has taken (written less the padding: the sample being heard is at most that one), or,
// where the device reports it, which one it is hearing. The sample heard moves on at the sample
// rate, so every query bounds one line, heard = offset + the run's elapsed time in samples, and the
// tracker keeps the lowest offset that the queries allow.
//
// On a device whose padding falls in whole periods the frames taken run up to a period ahead of
// the sample heard, by how far into its period the query fell; the lowest offset is the query
// that fell just before the end of a period, and the line through it names the sample heard at
// any moment in between. A device that reports the sample heard gives the line at once.
//
// Task thread only. Times are the clock timer's milliseconds, which wrap at 32 bits.
namespace quarn {

class CHeardTracker {
public:
    // Steps of the frames taken needed to tell a device's periods.
    static constexpr int kStepsToLearn = 2;

    // A new run of the task at nowMs, before anything is written in it.
    void restart(uint32_t nowMs, int32_t rate);

    // Frames written, or silence that the device took between them (heard like them).
    void wrote(uint32_t frames) { m_written += frames; }
    int64_t written() const { return m_written; }

    // The device had taken taken of the frames written so far at nowMs.
    void observeTaken(int64_t taken, uint32_t nowMs);
    // The device was playing the frame heard at nowMs.
    void observeHeard(int64_t heard, uint32_t nowMs);
    // The device reported no position this time: the frames taken place the line from now on.
    void observeNoPosition();

    // True while the padding at nowMs is all that was written in this run (the device has taken
    // nothing yet), for at most the time of bufferFrames from the first query that found it so:
    // a device may hold still a while after its start and then take much at once.
    bool awaitsStart(uint32_t padding, uint32_t nowMs, uint32_t bufferFrames);

    // Frames written and not yet heard at nowMs, on the line that the queries so far place; the
    // written frames before any query.
    int64_t unheardAt(uint32_t nowMs) const;

    // How long the task is to sleep, at most plannedMs, from nowMs. On a device that takes whole
    // periods, while the line may still be ahead of the sample heard, the wake is put just after
    // the end of a period as the line expects it, by half of that doubt: the query that follows
    // halves the doubt, whichever way it finds the device.
    uint32_t sleepMsFor(uint32_t nowMs, uint32_t plannedMs);

private:
    // The run's elapsed milliseconds at nowMs, carried past the timer's wrap.
    int64_t elapsedAt(uint32_t nowMs) const;
    int64_t samplesIn(int64_t ms) const;
    void advanceTo(uint32_t nowMs);
    // The device's period, from the steps that the frames taken move in.
    void learnPeriod(int64_t taken);
    // The steps seen are no whole periods: a padding that counts every frame not yet heard.
    bool showsNoPeriods() const { return m_steps >= kStepsToLearn && m_period == 0; }

    int32_t m_rate = 0;
    int64_t m_written = 0;
    uint32_t m_lastMs = 0;     // the timer at the last call that moved the elapsed time on
    int64_t m_elapsedMs = 0;   // the run's, at m_lastMs
    int64_t m_observedMs = 0;  // the run's elapsed time at the last query
    bool m_placed = false;     // a query has placed the line
    bool m_fromTaken = false;  // the frames taken placed it, no reported position
    double m_offset = 0.0;     // heard = m_offset + samplesIn(elapsed)

    // The frames taken at the last query, and whether they were all that was written then.
    int64_t m_lastTaken = 0;
    bool m_observedTaken = false;
    bool m_starvedAtLast = false;
    int64_t m_step = 0;      // the greatest common step of the frames taken so far
    int m_steps = 0;         // steps seen
    int64_t m_period = 0;    // the device's period in frames, once known; 0 otherwise
    double m_doubt = 0.0;    // frames by which the line may be ahead of the sample heard
    int64_t m_probeMs = -1;  // the run's elapsed ms of the period's end a wake was put after

    // The run's elapsed ms when a query first found the device holding all that was written.
    int64_t m_holdingSinceMs = -1;
};

}  // namespace quarn
