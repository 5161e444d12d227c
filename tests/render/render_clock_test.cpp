#include <cstdint>
#include <vector>

#include "render_fixture.h"
#include "support/timer/manual_timer.h"

// The render's clock, on a manual time source.
namespace quarn::test {
namespace {

class ClockTest : public RenderTest {
protected:
    Rondo::ISyncClock* clock() { return dynamic_cast<Rondo::ISyncClock*>(render); }
    // Samples in ms milliseconds at the render's default rate of 44100 Hz, rounded.
    static int64_t samplesIn(int64_t ms) { return (ms * 44100 + 500) / 1000; }
};

TEST_F(ClockTest, SetTimeIsReadBackAtOnce) {
    createRender();
    EXPECT_EQ(render->setTime(700), 0);
    EXPECT_EQ(clock()->getTime(), 700);
    EXPECT_EQ(position(), 700);
}

TEST_F(ClockTest, TimeBaseIsOneSampleOfTheOutputRate) {
    script().setDefaultFormat({kSampleS16, 48000, 3});
    createRender();
    const Rational base = clock()->getTimeBase();
    EXPECT_EQ(base.num, 1);
    EXPECT_EQ(base.den, 48000);
}

TEST_F(ClockTest, StandsStillWhileOpenButNotPlaying) {
    openRender();
    render->setTime(1000);
    advanceManualTime(250);
    EXPECT_EQ(clock()->getTime(), 1000);
    EXPECT_EQ(clock()->getTime(), 1000);
}

TEST_F(ClockTest, RunsWithThePlaybackTaskAndStopsWithIt) {
    CGate gate;
    listener->onDataNeededDo([&](Rondo::IAudioRender*) { gate.pass(); });
    startPlaying();
    ASSERT_TRUE(gate.waitArrived());  // the task runs, its timer started, the lock given up
    render->setTime(0);
    advanceManualTime(10);
    EXPECT_EQ(clock()->getTime(), 441);
    render->setTime(0);
    advanceManualTime(1);
    EXPECT_EQ(clock()->getTime(), 44);  // 44.1 + 0.5, truncated

    listener->onDataNeededDo(nullptr);
    render->setPlaying(false);
    gate.open();
    ASSERT_EQ(render->close(), 0);  // waits for the task
    const int64_t frozen = clock()->getTime();
    EXPECT_EQ(frozen, 44);
    advanceManualTime(500);
    EXPECT_EQ(clock()->getTime(), frozen);
}

// The clock timer counts milliseconds in 32 bits: after 49.7 days of play it wraps to 0. The clock
// runs on across it, sample for sample.
TEST_F(ClockTest, RunsOnUnbrokenWhenTheTimersCountWraps) {
    setManualTimerOrigin(UINT32_MAX - 20);
    CGate gate;
    listener->onDataNeededDo([&](Rondo::IAudioRender*) { gate.pass(); });
    startPlaying();
    setManualTimerOrigin(0);
    ASSERT_TRUE(gate.waitArrived());
    render->setTime(1'000'000);
    std::vector<int64_t> readings;
    for (int ms = 1; ms <= 40; ++ms) {
        advanceManualTime(1);
        readings.push_back(clock()->getTime());
    }
    listener->onDataNeededDo(nullptr);
    render->setPlaying(false);
    gate.open();
    ASSERT_EQ(render->close(), 0);
    std::vector<int64_t> expected;
    for (int ms = 1; ms <= 40; ++ms) {
        expected.push_back(1'000'000 + samplesIn(ms));
    }
    EXPECT_EQ(readings, expected);
}

}  // namespace
}  // namespace quarn::test
