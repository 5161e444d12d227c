/*
 * Tests the timer that Keel::createTimer hands out: it begins stopped at zero, counts between
 * start and stop, and holds its value while stopped. The fixture creates a fresh timer for each
 * TimerTest case and releases it afterwards. Where time must have passed, the cases poll the timer
 * itself; where it must stand still, they sleep a few milliseconds and compare readings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "keel/services.h"

namespace {

void pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Keel::createTimer(&timer), 0); }
    void TearDown() override { timer->release(); }

    // Waits, for as long as it takes, until the running timer has passed the value.
    void waitBeyond(uint32_t value) {
        // Call this only while the timer runs: a stopped timer holds its value, so the loop would
        // not end.
        while (timer->elapsedMs() <= value) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Keel::ITimer* timer = nullptr;
};

TEST(TimerFactory, NullPlaceFails) {
    EXPECT_NE(Keel::createTimer(nullptr), 0);
}

TEST_F(TimerTest, ANewTimerIsStoppedAtZero) {
    EXPECT_EQ(timer->elapsedMs(), 0u);
    pause();
    EXPECT_EQ(timer->elapsedMs(), 0u);
}

TEST_F(TimerTest, FrozenFromStopToStartAndGrowsFromTheFrozenValue) {
    timer->start();
    waitBeyond(0);
    timer->stop();
    const uint32_t frozen = timer->elapsedMs();
    EXPECT_GT(frozen, 0u);
    pause();
    EXPECT_EQ(timer->elapsedMs(), frozen);

    timer->start();
    // Equality is allowed here because less than a millisecond may have passed since the start.
    EXPECT_GE(timer->elapsedMs(), frozen);
    waitBeyond(frozen);
    timer->stop();
    EXPECT_GT(timer->elapsedMs(), frozen);
}

TEST_F(TimerTest, RepeatedStartAndStopChangeNothing) {
    timer->start();
    // Leaves at least 2 on the timer, so a restart from zero would show up in the check below.
    waitBeyond(1);
    timer->start();
    EXPECT_GT(timer->elapsedMs(), 1u) << "a second start must not restart from zero";
    timer->stop();
    const uint32_t frozen = timer->elapsedMs();
    pause();
    timer->stop();
    EXPECT_EQ(timer->elapsedMs(), frozen);
}

// Readers on other threads, without a lock, see a value that never goes back while the timer is
// started and stopped.
TEST_F(TimerTest, ReadersOnOtherThreadsNeverSeeItGoBack) {
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            uint32_t last = 0;
            while (!done.load()) {
                const uint32_t now = timer->elapsedMs();
                EXPECT_GE(now, last);
                last = now;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        timer->start();
        std::this_thread::yield();
        timer->stop();
    }
    // The readers loop until this is set, so it must come before the joins or they would wait
    // forever.
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
}

}  // namespace
