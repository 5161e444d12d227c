#include "heard_position.h"

#include <algorithm>
#include <cmath>

namespace QuarnPlatform {

namespace {

// How near a timing must be to the line to move it rather than set it.
constexpr double kNearSeconds = 0.02;
// The line settles on the mean of its first timings, then moves 1/kSettled of the way towards
// each.
constexpr int kSettled = 8;
// A timing further than this from the line shows it unsettled (a sink that rewound to take the
// stream in, a few ms, or that drifts), and timings are wanted until it settles again; the
// timings of a sink whose position runs smoothly scatter by about a tenth of that.
constexpr double kSteadySeconds = 0.0005;

}  // namespace

HeardPosition::HeardPosition(double rate, Clock::duration liveFor, Clock::duration answerWithin)
    : m_rate(rate), m_liveFor(liveFor), m_answerWithin(answerWithin) {}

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
    // The line runs on only while the sink plays: after the server's silence (or a sink that ran
    // out) it starts from the present timing again.
    const bool run = running(at) && at >= m_lineAt;
    const double predicted = run ? lineAt(at) : 0.0;
    const double off = std::abs(measured - predicted);
    // The timing before, run on at the rate, names this one's frame while the line misses it: the
    // line is off, not the timings (it took in one from before the sink rewound to take the stream
    // in), and it starts afresh on them. The timings of a sink that takes blocks agree so only by
    // chance, and on another phase of its blocks than the line's by less than a block.
    const double carried =
        m_lastMeasured + std::chrono::duration<double>(at - m_lineAt).count() * m_rate;
    const bool agree = std::abs(measured - carried) <= kSteadySeconds * m_rate;
    if (run && off > kSteadySeconds * m_rate && off <= kNearSeconds * m_rate && agree) {
        m_taken = 2;
        m_lineFrame = measured;
        m_steady = true;
    } else if (run && off <= kNearSeconds * m_rate) {
        m_taken = std::min(m_taken + 1, kSettled);
        m_lineFrame = predicted + (measured - predicted) / m_taken;
        m_steady = off <= kSteadySeconds * m_rate;
    } else {
        m_taken = 1;
        m_lineFrame = measured;
        m_liveUntil = at;
        m_steady = false;
    }
    m_lineAt = at;
    m_lastMeasured = measured;
    m_liveUntil = std::max(m_liveUntil, at + m_liveFor);
    m_hasLine = true;
    m_ranOut = false;
}

void HeardPosition::asksForMore(Clock::time_point at, uint64_t heardAtLeast) {
    if (running(at)) {
        m_liveUntil = std::max(m_liveUntil, at + m_liveFor);
    } else {
        m_heard = std::max(m_heard, heardAtLeast);
    }
}

void HeardPosition::ranOut(Clock::time_point at) {
    m_liveUntil = std::min(m_liveUntil, at);
    m_ranOut = true;
}

void HeardPosition::skipTo(uint64_t frames) {
    m_heard = std::max(m_heard, frames);
    m_hasLine = false;
}

uint64_t HeardPosition::heard(Clock::time_point now, uint64_t written) {
    if (m_hasLine) {
        Clock::time_point until = std::min(now, m_liveUntil);
        if (m_waiting) {
            until = std::min(until, std::max(m_askedAt + m_answerWithin, m_lineAt));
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

bool HeardPosition::wantsTiming(Clock::time_point now, Clock::duration every) const {
    return !running(now) || m_taken < kSettled || !m_steady || now - m_lineAt >= every;
}

}  // namespace QuarnPlatform
