#pragma once

#include <cstddef>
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
// A device that runs dry plays silence, and the sample heard stands meanwhile (see Bend):
// - one that plays on through silence the engine wrote ahead (DirectSound's ring) reports it as
//   silence taken between the frames written (silenceTaken), at a known place among them;
// - one that reports the sample heard and takes from the buffer once a period (Core Audio) runs
//   dry when it has played what it took at the last period's start, and plays on at the next
//   start if more was written. Where the engine gives the period, the tracker follows the
//   device's takes on that grid, whose phase it learns where the device is seen to play again
//   after it stood. It bends the line from the first start seen, as long as what the device
//   holds, where its padding shows it, fits a period taken on that grid (a sound server's device,
//   which takes on no such grid, soon shows that it does not), and otherwise only once a start
//   fell on the grid it expected.
//
// Task thread only. Times are the clock timer's milliseconds, which wrap at 32 bits.
namespace quarn {

class CHeardTracker {
public:
    // Steps of the frames taken needed to tell a device's periods.
    static constexpr int kStepsToLearn = 2;
    static constexpr int64_t kNoStop = INT64_MAX;

    // How the line of the sample heard bends ahead of now, in frames of this run's writes: line A
    // is the frames heard plus lead; it stands once it reaches stop, and runs again as line B,
    // gap frames below line A, once line B passes the stand.
    struct Bend {
        int64_t lead = 0;
        int64_t stop = kNoStop;
        int64_t gap = 0;
    };

    // A new run of the task at nowMs, before anything is written in it, on a device whose period
    // is periodFrames (0 where the engine does not tell it).
    void restart(uint32_t nowMs, int32_t rate, int64_t periodFrames = 0);

    // Frames written.
    void wrote(uint32_t frames) { m_written += frames; }
    // Silence that the device took after the frames written so far, before the next ones: heard
    // like frames, while the sample heard stands.
    void silenceTaken(uint32_t frames);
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

    // Where the line from unheardAt bends ahead of nowMs, where the device will play silence.
    Bend bendAt(uint32_t nowMs);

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

    // Silence taken between the frames written, not yet all heard, oldest first.
    struct Silence {
        int64_t at;  // the frames written before it
        int64_t frames;
    };
    static constexpr size_t kSilences = 4;
    Silence m_silences[kSilences]{};
    size_t m_silenceCount = 0;
    Bend silenceBend(int64_t heard);

    // The device's takes on its period grid (a device that reports the sample heard): counts them
    // up to now, and raises them to takenSeen, which the device has taken at least.
    void takeOnGrid(int64_t takenSeen);
    // The frames written before the run's elapsed ms, as far as the queries kept tell.
    int64_t writtenBefore(double ms) const;
    // Finds the device standing with nothing of its own to play, and where it plays again, which
    // sets the grid's phase.
    void followStands(int64_t heard);
    // A period's start seen at startMs (the run's elapsed ms): the grid's phase, which holds once
    // a start falls on the grid of one before.
    void placeStart(double startMs);
    bool onGridOf(double startMs, double gridMs) const;
    // Whether what the device holds, by the padding, fits a period taken at the grid's last start.
    void checkGridAgainstTaken(int64_t heard);
    double framesInMs(double ms) const { return m_rate * ms / 1000.0; }
    int64_t m_periodFrames = 0;
    double m_periodMs = 0.0;
    bool m_phased = false;       // a period start is known
    bool m_onGrid = false;       // the latest start seen fell on the grid of the one before
    double m_phaseMs = 0.0;      // the run's elapsed ms of that period start
    double m_lastStartMs = 0.0;  // of the latest start seen
    int m_offGridStarts = 0;     // starts in a row that fell off the grid
    int64_t m_gridMs = 0;        // the takes are counted up to this elapsed ms
    int64_t m_taken = 0;         // frames the device has taken, as far as known
    // The latest queries' milliseconds, each with the frames written before it.
    struct Query {
        int64_t ms = -1;
        int64_t writtenBefore = 0;
    };
    static constexpr size_t kQueries = 8;
    Query m_queries[kQueries]{};
    size_t m_lastQuery = 0;
    bool m_takenKnown = false;     // a padding was seen to leave out what the device took
    bool m_gridDisagrees = false;  // it held less than a period taken at a start of the grid
    int64_t m_takenByPadding = 0;  // the frames taken at the latest query, by its padding
    int64_t m_standAt = -1;  // frames heard where the device was found holding none of its own
    int64_t m_standSinceMs = 0;
};

}  // namespace quarn
