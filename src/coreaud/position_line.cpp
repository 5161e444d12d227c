#include "coreaud/position_line.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A line from a reading older than this no longer counts: a device a little slow or fast
// would carry it off.
constexpr double kWindowSeconds = 1.0;
// Steps of less than this are no device period: a position that counts every frame.
constexpr double kShortestPeriodSeconds = 0.002;
// A step longer than the time it took by more than this is one that only a position held through
// a period makes; less is rounding of the position or of its time.
constexpr double kAheadSeconds = 0.0005;

}  // namespace

void CPositionLine::restart(double rate) {
    *this = CPositionLine(rate);
}

void CPositionLine::learnStep(int64_t step) {
    m_period = std::gcd(m_period, step);
    ++m_steps;
    m_everyFrame = m_everyFrame || static_cast<double>(m_period) < kShortestPeriodSeconds * m_rate;
}

void CPositionLine::observe(double position, double seconds) {
    const Reading reading{position, seconds};
    if (m_read) {
        const auto step = static_cast<int64_t>(std::llround(position - m_latest.position));
        if (step > 0) {
            learnStep(step);
            m_ranAhead = m_ranAhead || static_cast<double>(step) >
                                           (seconds - m_latest.seconds + kAheadSeconds) * m_rate;
        }
    }
    m_read = true;
    m_latest = reading;
    if (m_steps == 0 || m_everyFrame) {
        return;  // before the first move, or a line at every reading
    }
    // The sample heard is at most a period beyond this reading: lines above that bound are of a
    // device that stalled since (or of readings before the stall), and go.
    const double bound = position + static_cast<double>(m_period);
    while (!m_recent.empty() && lineAt(m_recent.front(), seconds) > bound) {
        m_recent.pop_front();
    }
    // Only lines above this one's can be the highest while it lasts.
    while (!m_recent.empty() && lineAt(m_recent.back(), seconds) <= position) {
        m_recent.pop_back();
    }
    m_recent.push_back(reading);
    while (m_recent.front().seconds < seconds - kWindowSeconds) {
        m_recent.pop_front();
    }
}

double CPositionLine::heardAt(double seconds) const {
    if (!m_read) {
        return 0.0;
    }
    const double latest = lineAt(m_latest, seconds);
    if (period() == 0 || m_recent.empty()) {
        return latest;
    }
    return std::min(lineAt(m_recent.front(), seconds), latest + static_cast<double>(m_period));
}
