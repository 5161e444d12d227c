/*
 * Checks the recursive mutex: its owner may lock it repeatedly, must unlock it as often, and other
 * threads are kept out meanwhile. Short-lived threads, joined before their results are read,
 * supply the view of a non-owner.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "keel/services.h"

namespace {

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Keel::createMutex(&mutex), 0); }
    void TearDown() override { mutex->release(); }

    // Starting from true means that a false result can only come from the other thread's query.
    bool heldByAnotherThread() {
        bool held = true;
        std::thread([&] { held = mutex->isHeldByCaller(); }).join();
        return held;
    }

    Keel::IMutex* mutex = nullptr;
};

TEST(MutexFactory, NullPlaceFails) {
    EXPECT_NE(Keel::createMutex(nullptr), 0);
}

TEST_F(MutexTest, HolderMayLockAgainAndUnlocksAsOften) {
    EXPECT_FALSE(mutex->isHeldByCaller());
    mutex->lock();
    mutex->lock();
    EXPECT_TRUE(mutex->isHeldByCaller());
    EXPECT_FALSE(heldByAnotherThread());

    mutex->unlock();
    EXPECT_TRUE(mutex->isHeldByCaller()) << "one unlock of two locks must keep the mutex";
    mutex->unlock();
    EXPECT_FALSE(mutex->isHeldByCaller());

    // Free again: another thread gets it.
    std::thread([&] {
        mutex->lock();
        EXPECT_TRUE(mutex->isHeldByCaller());
        mutex->unlock();
    }).join();
}

TEST_F(MutexTest, UnlockByAThreadThatDoesNotHoldItIsRefused) {
    EXPECT_NE(mutex->unlock(), 0);
    mutex->lock();
    // Zero means success, so the failure expected below has to come from the other thread's
    // unlock.
    int32_t result = 0;
    std::thread([&] { result = mutex->unlock(); }).join();
    EXPECT_NE(result, 0);
    EXPECT_TRUE(mutex->isHeldByCaller());
    mutex->unlock();
}

TEST_F(MutexTest, ExcludesOtherThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    int counter = 0;  // plain on purpose: only the mutex protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                mutex->lock();
                mutex->lock();
                ++counter;
                mutex->unlock();
                // This increment runs after one of two unlocks. If the inner unlock freed the
                // mutex, updates could be lost and the total could miss 4 * 2000 * 2 = 16000.
                ++counter;
                mutex->unlock();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, kThreads * kRounds * 2);
}

}  // namespace
