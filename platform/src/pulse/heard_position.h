#pragma once

#include <chrono>
#include <cstdint>

namespace QuarnPlatform {

// What the sink has played of one stream, worked out from the server's timings. At the moment of
// a timing the sink has taken read frames and holds latency frames of them unplayed, so the frame
// heard is read - latency. Between timings the sink plays on at the stream's rate, but only for
// as long as the server shows that it plays: a timing, or a request for more frames (the server
// asks as its sink takes them), each keeps the line running for a while. A server that goes quiet
// (stopped or stalled) is taken to play nothing more from then on, and from the moment a timing
// asked of it is overdue; the line waits for a timing before it runs again. Never beyond what was
// written: a sink that ran out has taken all of it, and plays no further. (The timing's playing
// flag is no help there: the server reports a stream whose queue was empty at one of the sink's
// turns as not playing, though the frames that came before the next turn play on without a gap.)
//
// A sink takes its frames in blocks, so that a single timing is as much as a block ahead of the
// frame heard, depending on when it was taken: the position is a line at the stream's rate,
// moved a little towards each timing, and set to it only when the two are far apart (a start, a
// stall, a sink that waited). It never goes back: a sink that rewinds takes back what it had
// rendered ahead and lowers read and latency together, which leaves the frame heard where it was;
// what the sink still plays out from before the stream came (a null sink that rendered ahead
// while idle) counts as latency, so nothing written is heard before it is. Two timings in a row
// that agree with each other and not with the line set it afresh: the line had taken in one from
// before the sink rewound to take the stream in, up to 10 ms behind.
class HeardPosition {
public:
    using Clock = std::chrono::steady_clock;

    // liveFor: how long after the server last showed that it plays the sink is taken to play on;
    // answerWithin: how long a server that answers takes, at most, to answer a timing asked for.
    HeardPosition(double rate, Clock::duration liveFor, Clock::duration answerWithin);

    // A timing has been asked for at the moment at; the server's answer has come (usable or not).
    void asked(Clock::time_point at);
    void answered() { m_waiting = false; }
    // A timing of the server, as it stood at the moment at.
    void take(Clock::time_point at, int64_t readFrames, double latencyFrames);
    // The server asked for more frames at the moment at: its sink plays on, and has heard at least
    // heardAtLeast (all written but what the server's share and request leave room for), which
    // counts while the line waits for a timing (a server back from a stall, that played out all
    // it held in a burst).
    void asksForMore(Clock::time_point at, uint64_t heardAtLeast);
    // The sink ran out at the moment at: the line stops there until a timing sets it again.
    void ranOut(Clock::time_point at);
    // Whether the server has been quiet at at, for longer than quietFor beyond the time it is
    // taken to play on, while its sink still had frames (it stalled), rather than after it ran
    // out: no timing has set the line since the sink last ran out.
    bool quietWhileHolding(Clock::time_point at, Clock::duration quietFor) const {
        return m_hasLine && !m_ranOut && at > m_liveUntil + quietFor;
    }
    // Everything up to frames is gone without being heard (a flush): it counts as heard, and the
    // timings from before no longer count.
    void skipTo(uint64_t frames);
    // The frame heard at now, of written frames written so far.
    uint64_t heard(Clock::time_point now, uint64_t written);

    // Whether a timing is wanted at now: the line is not running (none since the start, a flush,
    // the server's silence or the sink running out), it was set by fewer timings than it takes to
    // settle, the last timing was off it by more than its timings scatter, or the last is older
    // than every.
    bool wantsTiming(Clock::time_point now, Clock::duration every) const;

private:
    double lineAt(Clock::time_point at) const;
    bool running(Clock::time_point at) const { return m_hasLine && at <= m_liveUntil; }

    const double m_rate;
    const Clock::duration m_liveFor;
    const Clock::duration m_answerWithin;
    bool m_waiting = false;  // for the answer to the timing asked at m_askedAt
    Clock::time_point m_askedAt{};
    // The line: heard frame m_lineFrame at m_lineAt (the last timing), on at the rate until
    // m_liveUntil; m_taken counts the timings since it was set, m_steady says whether the last
    // one was near it.
    bool m_hasLine = false;
    Clock::time_point m_lineAt{};
    double m_lineFrame = 0.0;
    Clock::time_point m_liveUntil{};
    int m_taken = 0;
    bool m_steady = false;
    double m_lastMeasured = 0.0;  // the frame heard by the last timing, at m_lineAt
    bool m_ranOut = false;
    uint64_t m_heard = 0;
};

}  // namespace QuarnPlatform
