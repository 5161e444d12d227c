// The frame heard of a sound-server stream, from server timings made up by the test: a sink that
// takes its frames in blocks, one that rewinds (and one timed just before it rewound to take the
// stream in), one that still plays out what it rendered ahead before the stream came, a stream
// that runs out, a server that stops answering, and a flush.

#include <gtest/gtest.h>

#include <chrono>

#include "pulse/heard_position.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::HeardPosition;
using Clock = HeardPosition::Clock;

constexpr double kRate = 48000.0;
constexpr auto kFresh = 50ms;
constexpr auto kAnswer = 10ms;
constexpr uint64_t kWritten = 1'000'000;  // more than any test plays

int64_t framesIn(Clock::duration span) {
    return static_cast<int64_t>(std::chrono::duration<double>(span).count() * kRate + 0.5);
}

class HeardPositionTest : public ::testing::Test {
protected:
    uint64_t at(Clock::duration since) { return heard.heard(t0 + since, kWritten); }

    const Clock::time_point t0 = Clock::now();
    HeardPosition heard{kRate, kFresh, kAnswer};
};

TEST_F(HeardPositionTest, NothingIsHeardBeforeATimingAndNothingBeyondWhatWasWritten) {
    EXPECT_EQ(at(1s), 0u);
    heard.take(t0, 4800, 0.0);
    EXPECT_EQ(heard.heard(t0 + 10ms, 4000), 4000u);
}

// The sink's latency counts against what it took: read less latency is the frame heard, and the
// sink plays on at the rate between timings.
TEST_F(HeardPositionTest, TheFrameHeardIsWhatTheSinkTookLessItsLatencyPlayingOnAtTheRate) {
    heard.take(t0, 2400, 480.0);
    EXPECT_EQ(at(0ms), 1920u);
    EXPECT_EQ(at(10ms), 2400u);
}

// A sink that takes 10 ms blocks reports, depending on when the timing is taken, up to a block
// ahead: the position follows the line of the timings without jumping by a block and back.
TEST_F(HeardPositionTest, TimingsOfASinkThatTakesBlocksMoveTheLineOnlyALittle) {
    uint64_t previous = 0;
    uint64_t largestJump = 0;
    for (int ms = 0; ms < 400; ms += 3) {
        const auto now = t0 + std::chrono::milliseconds(ms);
        // Taken whole blocks: read jumps by 480 every 10 ms, the sink's latency stays near 0.
        heard.take(now, (ms / 10 + 1) * 480, 0.0);
        const uint64_t value = heard.heard(now, kWritten);
        if (ms > 100) {
            largestJump = std::max(largestJump, value - previous);
        }
        EXPECT_GE(value, previous);
        previous = value;
    }
    // Three milliseconds apart: 144 frames at the rate, a little more while the line settles;
    // a jump to a timing would be up to a block (480) more.
    EXPECT_LT(largestJump, 250u);
}

// A rewind lowers what the sink took and its latency together: the frame heard stays.
TEST_F(HeardPositionTest, ARewindLeavesTheFrameHeardWhereItWas) {
    heard.take(t0, 48000, 24000.0);  // half a second rendered ahead
    EXPECT_EQ(at(0ms), 24000u);
    heard.take(t0 + 10ms, 24480, 0.0);  // taken back, then a block rendered
    EXPECT_EQ(at(10ms), 24480u);
    EXPECT_EQ(at(20ms), 24960u);
}

// A sink that rewinds takes a new stream in at once, rendering it in place of what it had rendered
// ahead: a timing taken just before that is up to 10 ms behind the ones after it. Two timings in a
// row that agree put the line on them; a lone timing off the line moves it only a little.
TEST_F(HeardPositionTest, TwoTimingsThatAgreeSetALineThatAnEarlierTimingLeftBehind) {
    const auto onLine = [](Clock::duration since) { return 4800 + framesIn(since); };
    heard.take(t0, onLine(0ms) - 480, 0.0);
    heard.take(t0 + 20ms, onLine(20ms) + 3, 0.0);
    EXPECT_LT(at(20ms), static_cast<uint64_t>(onLine(20ms) - 100));  // one timing on the line alone
    heard.take(t0 + 50ms, onLine(50ms) - 2, 0.0);
    EXPECT_NEAR(static_cast<double>(at(50ms)), static_cast<double>(onLine(50ms)), 4.0);
    EXPECT_NEAR(static_cast<double>(at(70ms)), static_cast<double>(onLine(70ms)), 4.0);
    for (int ms = 80; ms <= 200; ms += 30) {
        heard.take(t0 + std::chrono::milliseconds(ms), onLine(std::chrono::milliseconds(ms)), 0.0);
    }
    heard.take(t0 + 230ms, onLine(230ms) + 240, 0.0);  // 5 ms ahead, alone
    EXPECT_LT(at(230ms), static_cast<uint64_t>(onLine(230ms) + 60));
    heard.take(t0 + 260ms, onLine(260ms), 0.0);
    EXPECT_LT(at(260ms), static_cast<uint64_t>(onLine(260ms) + 60));
}

// A null sink that rendered two seconds ahead while idle plays that out before the stream's
// first frame: nothing written is heard meanwhile, and once the sink reaches the stream its
// frames are heard from the first on.
TEST_F(HeardPositionTest, WhatTheSinkRenderedAheadBeforeTheStreamCameIsNotHeardAsTheStream) {
    for (int ms = 0; ms < 1900; ms += 25) {
        const auto now = t0 + std::chrono::milliseconds(ms);
        heard.take(now, 0, static_cast<double>(framesIn(1950ms - std::chrono::milliseconds(ms))));
        EXPECT_EQ(heard.heard(now + 10ms, 2400), 0u) << ms;
    }
    heard.take(t0 + 1960ms, 960, 480.0);
    EXPECT_EQ(at(1960ms), 480u);
}

// A stream that ran out is heard to what was written (all of which the sink took) and no further,
// whatever the time.
TEST_F(HeardPositionTest, AStreamThatRanOutIsHeardToWhatWasWrittenAndNoFurther) {
    heard.take(t0, 4800, 480.0);
    EXPECT_EQ(heard.heard(t0 + 5ms, 4800), 4560u);
    EXPECT_EQ(heard.heard(t0 + 40ms, 4800), 4800u);
}

// A server that stops answering (stopped, stalled) is taken to play for no longer than a timing
// stays fresh; when it answers again, the position goes on from its timing, never back.
TEST_F(HeardPositionTest, AServerThatStopsAnsweringIsHeldAfterItsLastTimingStaysFresh) {
    heard.take(t0, 4800, 0.0);
    const uint64_t held = at(kFresh);
    EXPECT_EQ(held, 4800u + framesIn(kFresh));
    EXPECT_EQ(at(2s), held);
    // Back after two seconds: the sink had played nothing meanwhile, then catches up at once.
    heard.take(t0 + 2s, 4800 + 2400, 0.0);
    EXPECT_EQ(at(2s), 7200u);
    // A late timing from before the stall, or one a little behind, does not move it back.
    heard.take(t0 + 2s, 7000, 0.0);
    EXPECT_GE(at(2s), 7200u);
}

// The server's requests show that its sink plays on: between timings a quarter second apart the
// line runs on as long as they come, and holds once they stop (a stalled server). The next
// timing after such a pause sets the line afresh, never back.
TEST_F(HeardPositionTest, RequestsKeepTheLineRunningBetweenTimingsAndItsSilenceHoldsIt) {
    heard.take(t0, 4800, 0.0);
    for (auto since = 10ms; since <= 250ms; since += 10ms) {
        heard.asksForMore(t0 + since, 0);
    }
    EXPECT_EQ(at(250ms), 4800u + framesIn(250ms));
    const uint64_t held = at(250ms + kFresh);
    EXPECT_EQ(held, 4800u + framesIn(250ms + kFresh));
    EXPECT_EQ(at(2s), held);
    // Requests again after the silence do not let the line run across it: a timing sets it.
    heard.asksForMore(t0 + 2s, 0);
    EXPECT_TRUE(heard.wantsTiming(t0 + 2s, 250ms));
    EXPECT_EQ(at(2s + 10ms), held);
    heard.take(t0 + 2s + 10ms, static_cast<int64_t>(held) + 480, 0.0);
    EXPECT_EQ(at(2s + 10ms), held + 480);
}

// A server back from a stall plays out in a burst what it held, and asks for its share again: what
// the request shows as heard counts at once, before a timing comes, but not while the line runs.
TEST_F(HeardPositionTest, ARequestAfterTheServersSilenceShowsWhatItPlayedOut) {
    heard.take(t0, 4800, 0.0);
    heard.asksForMore(t0 + 10ms, 9600);
    EXPECT_EQ(at(10ms), 4800u + framesIn(10ms));
    const uint64_t held = at(2s);
    heard.asksForMore(t0 + 2s, 9600);
    EXPECT_EQ(at(2s), 9600u);
    heard.asksForMore(t0 + 2s + 5ms, held);  // never back
    EXPECT_EQ(at(2s + 5ms), 9600u);
}

// A sink that ran out stops the line where it was; a timing sets it again.
TEST_F(HeardPositionTest, ASinkThatRanOutHoldsTheLineUntilATiming) {
    heard.take(t0, 4800, 0.0);
    heard.ranOut(t0 + 5ms);
    heard.asksForMore(t0 + 8ms, 0);
    EXPECT_EQ(at(20ms), 4800u + framesIn(5ms));
    EXPECT_TRUE(heard.wantsTiming(t0 + 20ms, 250ms));
    heard.take(t0 + 30ms, 4800 + framesIn(5ms) + 96, 0.0);
    EXPECT_EQ(at(30ms), 4800u + framesIn(5ms) + 96);
}

// A server that goes quiet while its sink still plays frames has stalled; one whose sink ran out
// has only run dry. Neither is so before the first timing, nor while the line runs.
TEST_F(HeardPositionTest, QuietWhileHoldingIsAStallNotASinkThatRanOut) {
    constexpr auto kQuiet = 100ms;
    EXPECT_FALSE(heard.quietWhileHolding(t0 + 1s, kQuiet));
    heard.take(t0, 4800, 0.0);
    EXPECT_FALSE(heard.quietWhileHolding(t0 + kFresh + kQuiet, kQuiet));
    EXPECT_TRUE(heard.quietWhileHolding(t0 + kFresh + kQuiet + 1ms, kQuiet));
    heard.asksForMore(t0 + 2s, 9600);  // back: what it asks for does not set the line again
    EXPECT_TRUE(heard.quietWhileHolding(t0 + 2s, kQuiet));
    heard.take(t0 + 2s, 9600, 0.0);
    EXPECT_FALSE(heard.quietWhileHolding(t0 + 2s + kFresh + kQuiet, kQuiet));
    heard.ranOut(t0 + 2s + 5ms);
    EXPECT_FALSE(heard.quietWhileHolding(t0 + 3s, kQuiet));
    heard.take(t0 + 3s, 9600, 0.0);  // frames again, then quiet
    EXPECT_TRUE(heard.quietWhileHolding(t0 + 3s + kFresh + kQuiet + 1ms, kQuiet));
}

// Timings are wanted while the line settles (on its first few, and while they land off it), then
// only when the last is older than asked.
TEST_F(HeardPositionTest, TimingsAreWantedWhileTheLineSettlesAndThenRarely) {
    EXPECT_TRUE(heard.wantsTiming(t0, 250ms));
    // Timings 10 ms apart, 480 frames ahead of the rate's line from 4800, scattered by 6 frames.
    const auto timing = [this](int i, int64_t off) {
        heard.take(t0 + i * 10ms, 4800 + framesIn(i * 10ms) + off, 0.0);
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(heard.wantsTiming(t0 + i * 10ms, 250ms)) << i;
        timing(i, 480 + (i % 2 == 0 ? 6 : -6));
    }
    // Settled on their mean.
    EXPECT_NEAR(static_cast<double>(at(70ms)), 4800.0 + 480.0 + framesIn(70ms), 2.0);
    EXPECT_FALSE(heard.wantsTiming(t0 + 80ms, 250ms));
    EXPECT_TRUE(heard.wantsTiming(t0 + 70ms + 250ms, 250ms));
    // One 2 ms off (a sink that rewound to take the stream in): wanted again until one lands near.
    timing(9, 480 + 96);
    EXPECT_TRUE(heard.wantsTiming(t0 + 95ms, 250ms));
    timing(10, 480 + 12);
    EXPECT_FALSE(heard.wantsTiming(t0 + 105ms, 250ms));
}

// A timing asked for and not answered in time: the server has stopped, and is taken to have
// played nothing since it was due to answer; an answer that comes lets the position go on.
TEST_F(HeardPositionTest, ATimingNotAnsweredInTimeHoldsThePositionFromWhenTheAnswerWasDue) {
    heard.take(t0, 4800, 0.0);
    heard.asked(t0 + 20ms);
    EXPECT_EQ(at(25ms), 4800u + framesIn(25ms));  // not yet due
    const uint64_t held = at(45ms);
    EXPECT_EQ(held, 4800u + framesIn(30ms));
    EXPECT_EQ(at(1s), held);
    heard.answered();
    heard.take(t0 + 1s, 4800 + framesIn(30ms) + 480, 0.0);
    EXPECT_GT(at(1s + 5ms), held);
}

// A flush drops what the sink held: everything written so far counts as heard, and the timings
// from before it no longer count.
TEST_F(HeardPositionTest, AFlushCountsWhatWasWrittenAsHeard) {
    heard.take(t0, 4800, 2400.0);
    heard.skipTo(9600);
    EXPECT_EQ(at(1s), 9600u);
    heard.take(t0 + 1s, 9600 + 480, 480.0);
    EXPECT_EQ(at(1s), 9600u);
    EXPECT_EQ(at(1s + 10ms), 10080u);
}

}  // namespace
