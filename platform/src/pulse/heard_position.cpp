#include "heard_position.h"

#include <algorithm>
#include <cmath>

namespace QuarnPlatform {

namespace {

// How far the line moves towards a timing that it is near, and how near that is.
constexpr double kPull = 0.125;
constexpr double kNearSeconds = 0.02;

}  // namespace

HeardPosition::HeardPosition(double rate, Clock::duration freshFor, Clock::duration answerWithin)
    : m_rate(rate), m_freshFor(freshFor), m_answerWithin(answerWithin) {}

void HeardPosition::asked(Clock::time_point at) {
    if (!m_waiting) {
        m_waiting = true;
        m_askedAt = at;
    }
}

double HeardPosition::lineAt(Clock::time_point at) const {
    return m_lineFrame + std::chrono::duration<double>(at - m_lineAt).count() * m_rate;
}

void HeardPosition::take(Clock::time_point at, int64_t readFrames, double latencyFrames) {
    const double measured = static_cast<double>(std::max<int64_t>(readFrames, 0)) - latencyFrames;
    // The line runs on only while the sink plays: after a pause of the timings (or a sink that ran
    // out) it starts from the present timing again.
    const bool running = m_hasTiming && at >= m_lastTiming && at - m_lastTiming <= m_freshFor;
    const double predicted = running ? lineAt(at) : 0.0;
    if (running && std::abs(measured - predicted) <= kNearSeconds * m_rate) {
        m_lineFrame = predicted + kPull * (measured - predicted);
    } else {
        m_lineFrame = measured;
    }
    m_lineAt = at;
    m_lastTiming = at;
    m_hasTiming = true;
}

void HeardPosition::skipTo(uint64_t frames) {
    m_heard = std::max(m_heard, frames);
    m_hasTiming = false;
}

uint64_t HeardPosition::heard(Clock::time_point now, uint64_t written) {
    if (m_hasTiming) {
        Clock::time_point until = std::min(now, m_lastTiming + m_freshFor);
        if (m_waiting) {
            until = std::min(until, std::max(m_askedAt + m_answerWithin, m_lastTiming));
        }
        // A sink that ran out has taken all that was written: the bound below holds it there.
        const double frames = lineAt(std::max(until, m_lineAt));
        if (frames > 0.0) {
            m_heard = std::max(m_heard, static_cast<uint64_t>(std::floor(frames)));
        }
    }
    m_heard = std::min(m_heard, written);
    return m_heard;
}

}  // namespace QuarnPlatform
