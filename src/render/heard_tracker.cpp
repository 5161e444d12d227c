#include "render/heard_tracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "render/clock_math.h"

namespace quarn {

namespace {

// A line that the frames taken allow to rise may rise this much faster than the sample rate
// between queries, so that it follows a device whose crystal runs a little faster than the
// machine's clock (20 parts per million). It is the error that builds up while no query falls
// just before a period's end.
constexpr double kRise = 20e-6;
// Frames taken more than this far ahead of the line (in ms) are no period's lead: the device was
// started over, or another kind of device answers; the line starts again from them.
constexpr int64_t kResyncMs = 50;
// Steps of the frames taken that all are whole multiples of one of at least this length are a
// device's periods (a device whose padding counts every frame shows no such step).
constexpr int64_t kShortestPeriodMs = 2;
// While the line may be further ahead than this, the task wakes at the next period's end rather
// than the last one before its planned wake.
constexpr int64_t kQuickProbesAboveMs = 3;

}  // namespace

void CHeardTracker::restart(uint32_t nowMs, int32_t rate) {
    *this = CHeardTracker();
    m_rate = rate;
    m_lastMs = nowMs;
}

int64_t CHeardTracker::elapsedAt(uint32_t nowMs) const {
    return m_elapsedMs + static_cast<uint32_t>(nowMs - m_lastMs);
}

int64_t CHeardTracker::samplesIn(int64_t ms) const {
    return truncateToInt64(static_cast<double>(m_rate) * static_cast<double>(ms) / 1000.0 + 0.5);
}

void CHeardTracker::advanceTo(uint32_t nowMs) {
    m_elapsedMs = elapsedAt(nowMs);
    m_lastMs = nowMs;
}

void CHeardTracker::observeTaken(int64_t taken, uint32_t nowMs) {
    advanceTo(nowMs);
    const double offset = static_cast<double>(taken - samplesIn(m_elapsedMs));
    if (m_placed && !m_fromTaken) {
        // The device reports the sample heard: what it has taken says nothing more.
        return;
    }
    learnPeriod(taken);
    const double before = m_offset;
    if (!m_placed) {
        m_placed = true;
        m_fromTaken = true;
        m_offset = offset;
    } else {
        const double rise = kRise * static_cast<double>(samplesIn(m_elapsedMs - m_observedMs));
        m_offset += rise;
        m_doubt += rise;
        if (showsNoPeriods()) {
            // Frames taken that count every frame not yet heard name the sample heard as they
            // are; the lowest of them would only keep the earliest reading within the timer's
            // millisecond.
            m_offset = offset;
        } else if (offset > m_offset + static_cast<double>(samplesIn(kResyncMs))) {
            m_offset = offset;
            m_doubt = static_cast<double>(m_period);
        } else if (offset < m_offset) {
            // Lower by more than the doubt: the device fell behind (it ran dry, or played what
            // was not the render's); where the line now lies is as unsure as at first.
            if (m_offset - offset > m_doubt + 1.0) {
                m_doubt = static_cast<double>(m_period);
            }
            m_offset = offset;
        }
    }
    if (m_probeMs >= 0 && m_elapsedMs >= m_probeMs) {
        // The query fell after the period's end that the line expected: either that period had
        // not ended (the line came down by the time since, and may be ahead by the rest of the
        // doubt) or it had (the line is ahead by no more than the time since).
        const auto since = static_cast<double>(samplesIn(m_elapsedMs - m_probeMs));
        if (since <= m_doubt) {
            m_doubt = m_offset < before ? m_doubt - since : since;
        }
        m_probeMs = -1;
    }
    m_observedMs = m_elapsedMs;
    m_lastTaken = taken;
    m_starvedAtLast = taken >= m_written;
}

void CHeardTracker::learnPeriod(int64_t taken) {
    // Only steps between two queries that each found frames still queued: a device that ran dry
    // took less than its periods.
    if (m_observedTaken && !m_starvedAtLast && taken < m_written && taken > m_lastTaken) {
        m_step = std::gcd(m_step, taken - m_lastTaken);
        ++m_steps;
        const bool periods = m_steps >= kStepsToLearn && m_step >= samplesIn(kShortestPeriodMs);
        if (periods && m_step != m_period) {
            m_period = m_step;
            m_doubt = static_cast<double>(m_period);
        } else if (!periods) {
            m_period = 0;
        }
    }
    m_observedTaken = true;
}

uint32_t CHeardTracker::sleepMsFor(uint32_t nowMs, uint32_t plannedMs) {
    m_probeMs = -1;
    // Within the timer's millisecond no wake can tell more.
    if (!m_placed || !m_fromTaken || m_period == 0 || m_rate <= 0 ||
        m_doubt <= static_cast<double>(samplesIn(1))) {
        return plannedMs;
    }
    // The line reaches the frames taken at the last query when the device's next period begins;
    // one more period's frames at each later one.
    const int64_t elapsed = elapsedAt(nowMs);
    const double line = m_offset + static_cast<double>(samplesIn(elapsed));
    const double ahead = static_cast<double>(m_lastTaken) - line;
    const double periods = ahead >= 0 ? 0.0 : std::ceil(-ahead / static_cast<double>(m_period));
    const double firstEnd = ahead + periods * static_cast<double>(m_period);
    // The latest period's end, half the doubt on, that comes before the planned wake; while the
    // doubt is more than a few milliseconds (at the start), the next one.
    const double periodMs = static_cast<double>(m_period) * 1000.0 / m_rate;
    double probe = (firstEnd + m_doubt / 2) * 1000.0 / m_rate;
    if (probe > plannedMs) {
        return plannedMs;
    }
    if (m_doubt < static_cast<double>(samplesIn(kQuickProbesAboveMs))) {
        probe += std::floor((plannedMs - probe) / periodMs) * periodMs;
    }
    const auto sleep = static_cast<uint32_t>(std::max(std::ceil(probe), 1.0));
    // The period's end that the wake follows.
    const double endMs = probe - m_doubt / 2 * 1000.0 / m_rate;
    m_probeMs = elapsed + static_cast<int64_t>(std::floor(endMs));
    return sleep;
}

void CHeardTracker::observeHeard(int64_t heard, uint32_t nowMs) {
    advanceTo(nowMs);
    m_placed = true;
    m_fromTaken = false;
    m_offset = static_cast<double>(heard - samplesIn(m_elapsedMs));
    m_observedMs = m_elapsedMs;
}

void CHeardTracker::observeNoPosition() {
    m_fromTaken = true;
}

bool CHeardTracker::awaitsStart(uint32_t padding, uint32_t nowMs, uint32_t bufferFrames) {
    if (padding == 0 || padding < m_written) {
        return false;
    }
    const int64_t elapsed = elapsedAt(nowMs);
    if (m_holdingSinceMs < 0) {
        m_holdingSinceMs = elapsed;
    }
    return samplesIn(elapsed - m_holdingSinceMs) < bufferFrames;
}

int64_t CHeardTracker::unheardAt(uint32_t nowMs) const {
    if (!m_placed) {
        return m_written;
    }
    // The lowest offset comes from the query that fell earliest within its timer millisecond, so
    // a line from the frames taken runs up to a millisecond behind, half of one on average.
    const auto heard = static_cast<int64_t>(std::floor(m_offset)) + samplesIn(elapsedAt(nowMs));
    return m_written - heard;
}

}  // namespace quarn
