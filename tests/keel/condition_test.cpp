#include <gtest/gtest.h>

#include <thread>

#include "keel/services.h"

namespace {

// Long enough never to run out when a signal is due; the tests that expect a signal would hang
// without one only for this long.
constexpr uint32_t kNeverMs = 30000;

class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Keel::createMutex(&mutex), 0);
        ASSERT_EQ(Keel::createCondition(&condition), 0);
    }
    void TearDown() override {
        condition->release();
        mutex->release();
    }

    Keel::IMutex* mutex = nullptr;
    Keel::ICondition* condition = nullptr;
};

TEST(ConditionFactory, NullPlaceFails) {
    EXPECT_NE(Keel::createCondition(nullptr), 0);
}

TEST_F(ConditionTest, TimesOutWithTheMutexLockedAgain) {
    mutex->lock();
    EXPECT_FALSE(condition->wait(mutex, 1));
    EXPECT_TRUE(mutex->isHeldByCaller());
    mutex->unlock();
    EXPECT_FALSE(mutex->isHeldByCaller());
}

TEST_F(ConditionTest, SignalWithNoWaiterIsLost) {
    condition->signal();
    mutex->lock();
    EXPECT_FALSE(condition->wait(mutex, 1));
    mutex->unlock();
}

// The signaller can lock the mutex only once the waiter has given it up inside wait; a signal sent
// right then must reach the waiter, whether the signaller still holds the mutex or not.
TEST_F(ConditionTest, WaitGivesTheMutexUpAndTheSignalWakesIt) {
    for (const bool signalUnderLock : {true, false}) {
        SCOPED_TRACE(signalUnderLock ? "signal with the mutex held" : "signal after unlock");
        mutex->lock();
        std::thread signaller([&] {
            mutex->lock();
            EXPECT_TRUE(mutex->isHeldByCaller());
            if (signalUnderLock) {
                condition->signal();
                mutex->unlock();
            } else {
                mutex->unlock();
                condition->signal();
            }
        });
        EXPECT_TRUE(condition->wait(mutex, kNeverMs));
        EXPECT_TRUE(mutex->isHeldByCaller());
        mutex->unlock();
        signaller.join();
    }
}

TEST_F(ConditionTest, GivesUpEveryLevelOfAReentrantLockAndRestoresThem) {
    mutex->lock();
    mutex->lock();
    std::thread signaller([&] {
        mutex->lock();
        condition->signal();
        mutex->unlock();
    });
    EXPECT_TRUE(condition->wait(mutex, kNeverMs));
    signaller.join();
    mutex->unlock();
    EXPECT_TRUE(mutex->isHeldByCaller());
    mutex->unlock();
    EXPECT_FALSE(mutex->isHeldByCaller());
}

TEST_F(ConditionTest, WaitWithoutTheMutexReturnsAtOnce) {
    EXPECT_FALSE(condition->wait(nullptr, kNeverMs));
    EXPECT_FALSE(condition->wait(mutex, kNeverMs));
    EXPECT_FALSE(mutex->isHeldByCaller());
}

}  // namespace
