#include "dsengine/cursor_lead.h"

#include <algorithm>
#include <cmath>

namespace {

// Lines from reads older than this no longer count.
constexpr double kWindowSeconds = 1.0;
// No device period is shorter: a write cursor nearer than this is no period ahead.
constexpr double kShortestPeriodSeconds = 0.002;
// Where the first move is seen late, the sound is taken to begin this many periods after Play
// (measured where it was seen in one step, at 10 ms: 10 to 16 ms, 13 on average).
constexpr double kSoundAfterPeriods = 1.3;

}  // namespace

void CCursorLead::restart(double rate, double seconds) {
    *this = CCursorLead();
    m_rate = rate;
    m_startSeconds = seconds;
    m_lastSeconds = seconds;
}

void CCursorLead::observe(double played, double writeAhead, double seconds) {
    const double readBefore = m_lastSeconds;
    const double aheadBefore = m_writeAhead;
    m_lastSeconds = seconds;
    m_writeAhead = writeAhead;
    if (played <= 0.0) {
        return;  // the cursor has not moved yet
    }
    if (!m_moved) {
        m_moved = true;
        firstMove(played, writeAhead, seconds, readBefore, aheadBefore);
    } else {
        keep({played - seconds * m_rate, seconds});
        if (seconds - m_startSeconds >= kWindowSeconds) {
            m_soundFrom = 0.0;  // the line is placed: the lead stays, the line follows the device
        }
    }
    if (m_soundFrom > 0.0) {
        // Until the line is placed, the lead follows it, so that the sound begins where taken.
        m_lead = std::fmax(middle() + m_soundFrom * m_rate, 0.0);
    }
}

void CCursorLead::firstMove(double played, double writeAhead, double seconds, double readBefore,
                            double aheadBefore) {
    const double offset = played - seconds * m_rate;
    m_period = writeAhead;
    // A write cursor of less than this is no period's; a first advance of one such period, or
    // less, is the device's own first period.
    const bool aPeriodAhead = writeAhead >= kShortestPeriodSeconds * m_rate;
    const bool queued = played >= 2.0 * writeAhead;
    // Not in no time at all (a simulated device on a clock of its own, not the counter's, moves on
    // between two reads of the counter), and further than the time since Play allows.
    const double sincePlay = (seconds - m_startSeconds) * m_rate;
    const bool inTime = sincePlay >= kShortestPeriodSeconds * m_rate;
    const bool beyondTime = played - sincePlay > writeAhead;
    // Only a mixer keeps its write cursor a fixed period ahead from Play on, before it has taken
    // anything; a device that plays the buffer itself has taken nothing then, or the rest of a
    // period that it has played some of since.
    const bool keptItsDistance = aheadBefore == writeAhead;
    if (!aPeriodAhead || !queued || !inTime || !beyondTime || !keptItsDistance) {
        keep({offset, seconds});
        return;
    }
    if ((seconds - readBefore) * m_rate < writeAhead) {
        // Seen within less than a period of the read before: one step, the queue itself.
        m_lead = played - writeAhead;
        // The queue was taken at a period's start after the read before: just before it the
        // cursor was a period short of what it shows, so the line lies lower than this read's.
        keep({std::fmin(offset, played - writeAhead - readBefore * m_rate), seconds});
        return;
    }
    // Seen late: how many periods the device has played since it took its queue is not known.
    // The sound is taken to begin where it does when seen in one step, a little more than a
    // period after Play; but not before the read that still found the cursor still, nor after
    // this one.
    keep({offset, seconds});
    m_soundFrom =
        std::clamp(m_startSeconds + kSoundAfterPeriods * writeAhead / m_rate, readBefore, seconds);
}

void CCursorLead::keep(const Line& line) {
    while (!m_lines.empty() && m_lines.back().offset >= line.offset) {
        m_lines.pop_back();
    }
    m_lines.push_back(line);
    while (m_lines.front().seconds < line.seconds - kWindowSeconds) {
        m_lines.pop_front();
    }
    while (!m_highs.empty() && m_highs.back().offset <= line.offset) {
        m_highs.pop_back();
    }
    m_highs.push_back(line);
    while (m_highs.front().seconds < line.seconds - kWindowSeconds) {
        m_highs.pop_front();
    }
}

double CCursorLead::middle() const {
    if (m_lines.empty()) {
        return 0.0;
    }
    // The cursor is at most a period beyond the line: the line lies below the lowest read's and
    // above the highest read's less a period; the middle of the two.
    const double below = m_lines.front().offset;
    const double above = std::fmin(m_highs.front().offset - m_period, below);
    return (below + above) / 2.0;
}

double CCursorLead::heardAt(double seconds) const {
    return middle() + seconds * m_rate - m_lead;
}
