#include "render/heard_tracker.h"

#include <cmath>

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
    if (!m_placed) {
        m_placed = true;
        m_fromTaken = true;
        m_offset = offset;
    } else {
        m_offset += kRise * static_cast<double>(samplesIn(m_elapsedMs - m_observedMs));
        if (offset < m_offset || offset > m_offset + static_cast<double>(samplesIn(kResyncMs))) {
            m_offset = offset;
        }
    }
    m_observedMs = m_elapsedMs;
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
