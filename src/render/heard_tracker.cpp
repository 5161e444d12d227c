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
// How near (in ms) to where the grid puts a period's start a device must play again for the grid
// to hold. Also how far a device found standing may have moved, and how much later than the query
// that found it standing it must start again for that start to tell where its periods begin.
constexpr double kGridToleranceMs = 0.5;

}  // namespace

void CHeardTracker::restart(uint32_t nowMs, int32_t rate, int64_t periodFrames) {
    *this = CHeardTracker();
    m_rate = rate;
    m_lastMs = nowMs;
    if (rate > 0 && periodFrames >= rate * kShortestPeriodMs / 1000) {
        m_periodFrames = periodFrames;
        m_periodMs = static_cast<double>(periodFrames) * 1000.0 / rate;
    }
}

void CHeardTracker::silenceTaken(uint32_t frames) {
    if (frames == 0) {
        return;
    }
    if (m_silenceCount == kSilences) {
        // More silences than a device holds periods ahead: the oldest is taken as heard.
        std::copy(m_silences + 1, m_silences + kSilences, m_silences);
        --m_silenceCount;
    }
    m_silences[m_silenceCount++] = {m_written, frames};
    m_written += frames;
}

CHeardTracker::Bend CHeardTracker::silenceBend(int64_t heard) {
    size_t passed = 0;
    while (passed < m_silenceCount && heard >= m_silences[passed].at + m_silences[passed].frames) {
        ++passed;
    }
    std::copy(m_silences + passed, m_silences + m_silenceCount, m_silences);
    m_silenceCount -= passed;
    if (m_silenceCount == 0) {
        return {};
    }
    // The frames before the first silence lie on the timeline from before all of them.
    int64_t lead = 0;
    for (size_t i = 0; i < m_silenceCount; ++i) {
        lead += m_silences[i].frames;
    }
    return {lead, m_silences[0].at + lead, m_silences[0].frames};
}

void CHeardTracker::takeOnGrid(int64_t takenSeen) {
    if (m_elapsedMs != m_queries[m_lastQuery].ms) {
        // The first query of this millisecond: what is written from here on follows it.
        m_lastQuery = (m_lastQuery + 1) % kQueries;
        m_queries[m_lastQuery] = {m_elapsedMs, m_written};
    }
    if (m_phased) {
        // At each period's start since the last count the device took a period, or what there
        // was of the frames written before it.
        const double first = std::floor((m_gridMs - m_phaseMs) / m_periodMs) + 1;
        const double last = std::floor((m_elapsedMs - m_phaseMs) / m_periodMs);
        for (double start = first; start <= last && m_taken < m_written; ++start) {
            const int64_t before = writtenBefore(m_phaseMs + start * m_periodMs);
            m_taken = std::max(m_taken, std::min(before, m_taken + m_periodFrames));
        }
    }
    m_gridMs = m_elapsedMs;
    m_taken = std::max(m_taken, takenSeen);
}

int64_t CHeardTracker::writtenBefore(double ms) const {
    // The timer counts whole milliseconds: what a query less than one before wrote may have come
    // after. Where the queries kept do not reach back that far, the oldest's.
    int64_t written = m_written;
    for (size_t back = 0; back < kQueries; ++back) {
        const Query& query = m_queries[(m_lastQuery + kQueries - back) % kQueries];
        if (query.ms < 0 || static_cast<double>(query.ms) <= ms - 1.0) {
            break;
        }
        written = query.writtenBefore;
    }
    return written;
}

void CHeardTracker::followStands(int64_t heard) {
    const double tolerance = framesInMs(kGridToleranceMs);
    if (m_standAt >= 0 && static_cast<double>(heard) > static_cast<double>(m_standAt) + tolerance) {
        // It plays again: it took more at a period's start, as long ago as it has played since,
        // unless it has played all it can have taken then and may have stood again since.
        const double startMs = static_cast<double>(m_elapsedMs) -
                               static_cast<double>(heard - m_standAt) * 1000.0 / m_rate;
        const int64_t takenThen =
            std::min(m_periodFrames, std::max<int64_t>(writtenBefore(startMs) - m_standAt, 0));
        if (startMs > static_cast<double>(m_standSinceMs) + kGridToleranceMs &&
            static_cast<double>(heard - m_standAt) + tolerance < static_cast<double>(takenThen)) {
            placeStart(startMs);
            m_gridMs = m_elapsedMs;
            m_taken = std::max(m_taken, m_standAt + takenThen);
        }
        m_standAt = -1;
    }
    // Found holding none of its own: nothing played yet of what was written, or all it took
    // (where that is known) played.
    const bool holdsNone =
        heard == 0 ? m_written > 0
                   : (m_takenKnown || m_phased) &&
                         static_cast<double>(heard) + tolerance >= static_cast<double>(m_taken);
    if (m_standAt < 0 && holdsNone) {
        m_standAt = heard;
        m_standSinceMs = m_elapsedMs;
    }
}

bool CHeardTracker::onGridOf(double startMs, double gridMs) const {
    return std::abs(std::remainder(startMs - gridMs, m_periodMs)) <= kGridToleranceMs;
}

void CHeardTracker::placeStart(double startMs) {
    if (!m_phased) {
        m_phased = true;
        m_phaseMs = startMs;
    } else if (onGridOf(startMs, m_phaseMs) || onGridOf(startMs, m_lastStartMs)) {
        // On the grid, or on that of the start before, which moved it.
        m_onGrid = true;
        m_phaseMs = startMs;
        m_offGridStarts = 0;
    } else if (++m_offGridStarts >= 2) {
        // One start seen late (a query held up between the position and its time) leaves the
        // grid as it was; two that fit neither it nor each other show none.
        m_onGrid = false;
    }
    m_lastStartMs = startMs;
}

CHeardTracker::Bend CHeardTracker::bendAt(uint32_t nowMs) {
    advanceTo(nowMs);
    if (!m_placed) {
        return {};
    }
    const int64_t heard = static_cast<int64_t>(std::floor(m_offset)) + samplesIn(m_elapsedMs);
    if (m_silenceCount > 0) {
        return silenceBend(heard);
    }
    // A grid from one start, until what the device holds by the padding shows it wrong; one that
    // a second start confirmed, always.
    if (m_fromTaken || !(m_onGrid || (m_phased && !m_gridDisagrees))) {
        return {};
    }
    takeOnGrid(m_taken);
    if (m_written <= m_taken) {
        return {};  // nothing more to take: the clock stops at the end of the writes
    }
    // What the device took plays out before the next period's start: it stands from there to
    // that start, where it takes more.
    const double nextMs =
        m_phaseMs +
        (std::floor((static_cast<double>(m_elapsedMs) - m_phaseMs) / m_periodMs) + 1) * m_periodMs;
    const double gap = static_cast<double>(heard) +
                       framesInMs(nextMs - static_cast<double>(m_elapsedMs)) -
                       static_cast<double>(m_taken);
    if (gap <= 0.0) {
        return {};
    }
    return {0, m_taken, static_cast<int64_t>(std::ceil(gap))};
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
    if (m_periodFrames > 0) {
        m_takenByPadding = taken;
        takeOnGrid(taken);
        // A padding that leaves out frames the device took and has not played tells its takes.
        if (m_placed && !m_fromTaken &&
            offset > std::floor(m_offset) + framesInMs(kGridToleranceMs)) {
            m_takenKnown = true;
        }
    }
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

void CHeardTracker::checkGridAgainstTaken(int64_t heard) {
    const double startMs =
        m_phaseMs +
        std::floor((static_cast<double>(m_elapsedMs) - m_phaseMs) / m_periodMs) * m_periodMs;
    const double sinceMs = static_cast<double>(m_elapsedMs) - startMs;
    // Where frames were still to take at the grid's last start, the device took a period there,
    // and holds what it has not played of it yet, at least.
    const double held = static_cast<double>(m_takenByPadding - heard);
    if (m_takenByPadding < writtenBefore(startMs) &&
        held + framesInMs(kGridToleranceMs) <
            static_cast<double>(m_periodFrames) - framesInMs(sinceMs)) {
        m_gridDisagrees = true;
    }
}

void CHeardTracker::observeHeard(int64_t heard, uint32_t nowMs) {
    advanceTo(nowMs);
    if (m_periodFrames > 0) {
        takeOnGrid(heard);
        followStands(heard);
        if (m_phased && m_takenKnown && !m_onGrid) {
            checkGridAgainstTaken(heard);
        }
    }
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
