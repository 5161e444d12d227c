#include "reliability/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// A hang under the watchdog leaves every thread's stack on record before the process ends.
namespace {

std::atomic<bool> g_never{false};

// A thread that hangs here must show up in the stacks by this name.
[[gnu::noinline]] void hangInWatchdogTest() {
    while (!g_never.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(WatchdogDeathTest, AHangPrintsEveryThreadsStackBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread stuck(hangInWatchdogTest);
            quarn::reliability::CWatchdog watchdog("a hang on purpose",
                                                   std::chrono::milliseconds(100));
            stuck.join();
        },
        "watchdog: hung for 100 ms in: a hang on purpose.*hangInWatchdogTest");
}

}  // namespace
