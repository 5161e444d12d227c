#pragma once

#include <deque>

// How far a stream buffer's play cursor runs ahead of the sound heard, and where the sound is.
//
// Where the play cursor is the sound (a device that plays from the buffer itself), it can never
// have moved further since Play than the time since allows. A device that mixes the buffer into
// a stream of its own moves the cursor over what it has mixed: Wine's DirectSound, at its first
// period after Play, takes a whole queue of periods at once (60 ms of 10 ms periods), then a
// period each period, and keeps its write cursor a period ahead of the play cursor; so the play
// cursor stays that queue less one period ahead of the sound for as long as it plays. That lead
// is measured at each start, at the cursor's first move, where the first advance is at least two
// write distances (of a period of 2 ms or more), came 2 ms or more after Play, runs ahead of the
// time since Play by more than a period, and the write cursor kept its distance from the read
// before (as a mixer's does from Play on). Seen within less than a period of the read before (one
// step, not several), the lead is that advance less the write cursor's distance. Seen later, it
// is not known how many periods the device has played since: the sound is taken to begin where it
// does when seen in one step, a little more than a period after Play. Otherwise there is no lead:
// a cursor that names the end of the period being played is at most one period ahead of the
// time.
//
// The cursor moves in whole periods, so it names the end of the period being mixed: the sample
// heard is at most the lowest line (heard = offset + the seconds at the rate) that the cursor
// reads of the last second allow, less the lead, and at least the highest less a period; it is
// taken in the middle of the two, which close in as reads fall just before and just after the
// period's ends. Only the last second's reads: a mixer held up a while (a busy machine) moves the
// cursor late while its queue plays on, and a device crystal a little fast carries an old line
// off.
class CCursorLead {
public:
    // A new start of the stream at seconds (of the performance counter), at rate.
    void restart(double rate, double seconds);
    // The play cursor had advanced by played frames since the start, the write cursor
    // writeAhead frames beyond it, as read at seconds.
    void observe(double played, double writeAhead, double seconds);
    // The cursor's lead over the sound in frames, once measured; 0 before, or when there is none.
    double lead() const { return m_lead; }
    // The write cursor's distance from the play cursor at its first move, in frames: the
    // device's period where a lead was measured.
    double period() const { return m_period; }
    // The frames heard since the start at seconds, on the lowest line of the reads less the lead;
    // only of use while lead() is above 0.
    double heardAt(double seconds) const;

private:
    struct Line {
        double offset;   // frames at 0 seconds
        double seconds;  // of the read that placed it
    };
    // The first read that found the cursor moved; readBefore and aheadBefore of the read before.
    void firstMove(double played, double writeAhead, double seconds, double readBefore,
                   double aheadBefore);
    void keep(const Line& line);
    // The line's offset: the middle of the lowest and the highest less a period.
    double middle() const;

    double m_rate = 0.0;
    double m_startSeconds = 0.0;
    double m_lastSeconds = 0.0;  // the time of the last read (of the start before any)
    double m_writeAhead = 0.0;   // the write cursor's distance at the last read
    bool m_moved = false;        // the cursor has moved since the start
    double m_period = 0.0;       // the write cursor's distance at the first move, in frames
    double m_lead = 0.0;
    // Where the first move was seen late: when the sound is taken to begin, until the line is
    // placed (the lead follows the line until then); 0 otherwise.
    double m_soundFrom = 0.0;
    // The reads' lines of the last second that can still be the lowest, lowest first; and the
    // highest, highest first.
    std::deque<Line> m_lines;
    std::deque<Line> m_highs;
};
