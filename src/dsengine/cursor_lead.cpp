#include "dsengine/cursor_lead.h"

#include <cmath>

namespace {

// Lines from reads older than this no longer count.
constexpr double kWindowSeconds = 1.0;
// No device period is shorter: a write cursor nearer than this is no period ahead.
constexpr double kShortestPeriodSeconds = 0.002;

}  // namespace

void CCursorLead::restart(double rate, double seconds) {
    *this = CCursorLead();
    m_rate = rate;
    m_startSeconds = seconds;
    m_lastSeconds = seconds;
}

void CCursorLead::observe(double played, double writeAhead, double seconds) {
    const double since = seconds - m_lastSeconds;
    m_lastSeconds = seconds;
    if (played <= 0.0) {
        return;  // the cursor has not moved yet
    }
    const double offset = played - seconds * m_rate;
    if (!m_moved) {
        m_moved = true;
        m_period = writeAhead;
        // A write cursor of less than this is no period's; a first advance of one such period,
        // or less, is the device's own first period.
        const bool aPeriodAhead = writeAhead >= kShortestPeriodSeconds * m_rate;
        const bool queued = played >= 2.0 * writeAhead;
        // Not in no time at all (a simulated device on a clock of its own, not the counter's, moves
        // on between two reads of the counter), and further than the time since Play allows.
        const double sincePlay = (seconds - m_startSeconds) * m_rate;
        const bool inTime = sincePlay >= kShortestPeriodSeconds * m_rate;
        const bool beyondTime = played - sincePlay > writeAhead;
        const bool oneStep = since * m_rate < writeAhead;
        m_lead =
            aPeriodAhead && queued && inTime && beyondTime && oneStep ? played - writeAhead : 0.0;
        // The queue was taken at a period's start after the read before: just before it the
        // cursor was a period short of what it shows, so the line lies lower than this read's.
        keep({m_lead > 0.0 ? std::fmin(offset, played - writeAhead - (seconds - since) * m_rate)
                           : offset,
              seconds});
        return;
    }
    keep({offset, seconds});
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

double CCursorLead::heardAt(double seconds) const {
    if (m_lines.empty()) {
        return seconds * m_rate - m_lead;
    }
    // The cursor is at most a period beyond the line: the line lies below the lowest read's and
    // above the highest read's less a period; the middle of the two.
    const double below = m_lines.front().offset;
    const double above = std::fmin(m_highs.front().offset - m_period, below);
    return (below + above) / 2.0 + seconds * m_rate - m_lead;
}
