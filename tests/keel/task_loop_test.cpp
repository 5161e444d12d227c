#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keel/services.h"

namespace {

using Events = std::vector<std::string>;

// What the tasks did, in order, from whichever thread.
class Journal {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(m_guard);
        m_events.push_back(std::move(event));
    }
    Events events() const {
        std::lock_guard<std::mutex> lock(m_guard);
        return m_events;
    }

private:
    mutable std::mutex m_guard;
    Events m_events;
};

// A task owned by the test, which checks the references that the loop takes and drops.
class CJournalTask final : public Keel::ITask {
public:
    CJournalTask(std::string name, Journal& journal)
        : m_name(std::move(name)), m_journal(journal) {}

    std::function<void()> onRun;
    std::function<void()> onFinish;

    int32_t addRef() override { return ++m_references; }
    int32_t release() override { return --m_references; }
    int32_t prepare() override {
        m_journal.add(m_name + " prepare");
        return 0;
    }
    int32_t run() override {
        m_journal.add(m_name + " run");
        if (onRun) {
            onRun();
        }
        return 0;
    }
    void finish() override {
        m_journal.add(m_name + " finish");
        if (onFinish) {
            onFinish();
        }
    }

    int32_t references() const { return m_references.load(); }

private:
    std::string m_name;
    Journal& m_journal;
    std::atomic<int32_t> m_references{1};
};

Events wholeRun(const std::string& name) {
    return {name + " prepare", name + " run", name + " finish"};
}

Events concat(std::initializer_list<Events> parts) {
    Events all;
    for (const Events& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Opens the gate a little later from another thread, so that a call that should wait for the
// gated task is made before the task can end.
// Opened once by count_down, waited for by wait: a one-time latch on a mutex and a condition. The
// standard latch of the Windows toolchain's library (GCC 12, which has no futex there) can miss its
// wake-up; under Wine that hung this test now and then.
class Gate {
public:
    void count_down() {
        {
            std::lock_guard<std::mutex> lock(m_guard);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_guard);
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_guard;
    std::condition_variable m_opened;
    bool m_open = false;
};

std::thread openLater(Gate& gate) {
    return std::thread([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.count_down();
    });
}

class TaskLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Keel::createTaskLoop(&loop, 2), 0);
        // A's run signals that it started, then blocks until the test opens the gate.
        a.onRun = [this] {
            started.count_down();
            gate.wait();
        };
    }
    void TearDown() override {
        if (loop != nullptr) {
            loop->release();
        }
    }

    Journal journal;
    CJournalTask a{"A", journal};
    CJournalTask b{"B", journal};
    CJournalTask c{"C", journal};
    Gate started;
    Gate gate;
    Keel::ITaskLoop* loop = nullptr;
};

TEST(TaskLoopFactory, NullPlaceFails) {
    EXPECT_NE(Keel::createTaskLoop(nullptr, 2), 0);
}

TEST_F(TaskLoopTest, PostOfNullFails) {
    EXPECT_NE(loop->post(nullptr), 0);
}

TEST_F(TaskLoopTest, RunsTasksOneAtATimeInPostingOrderAndDropsThemAfterFinish) {
    ASSERT_EQ(loop->post(&a), 0);
    ASSERT_EQ(loop->post(&b), 0);
    ASSERT_EQ(loop->post(&c), 0);
    EXPECT_EQ(b.references(), 2);
    gate.count_down();
    loop->waitIdle();
    EXPECT_EQ(journal.events(), concat({wholeRun("A"), wholeRun("B"), wholeRun("C")}));
    EXPECT_EQ(a.references(), 1);
    EXPECT_EQ(b.references(), 1);
    EXPECT_EQ(c.references(), 1);
}

TEST_F(TaskLoopTest, WaitIdleReturnsOnceTheRunningAndQueuedTasksFinished) {
    loop->post(&a);
    loop->post(&b);
    started.wait();
    std::thread opener = openLater(gate);
    loop->waitIdle();
    EXPECT_EQ(journal.events(), concat({wholeRun("A"), wholeRun("B")}));
    opener.join();
}

TEST_F(TaskLoopTest, WaitIdleOnAnIdleLoopReturns) {
    loop->waitIdle();
    loop->post(&b);
    loop->waitIdle();
    loop->waitIdle();
    EXPECT_EQ(journal.events(), wholeRun("B"));
}

TEST_F(TaskLoopTest, ShutdownWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
    loop->post(&a);
    loop->post(&b);
    started.wait();
    std::thread opener = openLater(gate);
    loop->shutdown();
    EXPECT_EQ(journal.events(), wholeRun("A"));
    EXPECT_EQ(a.references(), 1);
    EXPECT_EQ(b.references(), 1) << "a dropped task must be released";

    EXPECT_NE(loop->post(&c), 0);
    EXPECT_EQ(c.references(), 1);
    loop->waitIdle();
    loop->shutdown();
    EXPECT_EQ(journal.events(), wholeRun("A"));
    opener.join();
}

TEST_F(TaskLoopTest, LastReleaseShutsTheLoopDown) {
    loop->post(&a);
    loop->post(&b);
    started.wait();
    std::thread opener = openLater(gate);
    EXPECT_EQ(loop->release(), 0);
    loop = nullptr;
    EXPECT_EQ(journal.events(), wholeRun("A"));
    EXPECT_EQ(a.references(), 1);
    EXPECT_EQ(b.references(), 1);
    opener.join();
}

// A task that, through code it calls, waits for or shuts down its own loop must not hang: the
// loop cannot wait for the caller itself.
TEST_F(TaskLoopTest, WaitIdleFromATaskOnTheLoopReturns) {
    c.onRun = [this] {
        loop->waitIdle();
        journal.add("C waited");
    };
    loop->post(&a);
    loop->post(&c);
    loop->post(&b);
    gate.count_down();
    loop->waitIdle();
    EXPECT_EQ(
        journal.events(),
        concat({wholeRun("A"), {"C prepare", "C run", "C waited", "C finish"}, wholeRun("B")}));
}

TEST_F(TaskLoopTest, ShutdownFromATaskOnTheLoopStopsTheLoop) {
    c.onRun = [this] {
        gate.wait();
        loop->shutdown();
        journal.add("C shut down");
    };
    loop->post(&c);
    loop->post(&b);
    gate.count_down();
    loop->waitIdle();
    EXPECT_EQ(journal.events(), (Events{"C prepare", "C run", "C shut down", "C finish"}));
    EXPECT_EQ(b.references(), 1);
    EXPECT_NE(loop->post(&a), 0);
    loop->shutdown();
    EXPECT_EQ(c.references(), 1);
}

TEST_F(TaskLoopTest, LastReleaseFromATaskOnTheLoop) {
    // C's finish drops the test's one reference, so the loop is destroyed on its own thread.
    Keel::ITaskLoop* const handedOver = loop;
    loop = nullptr;
    Gate released;
    c.onRun = [this] { gate.wait(); };
    c.onFinish = [&released, handedOver] {
        handedOver->release();
        released.count_down();
    };
    handedOver->post(&c);
    handedOver->post(&b);
    gate.count_down();
    released.wait();
    EXPECT_EQ(journal.events(), wholeRun("C"));
    EXPECT_EQ(b.references(), 1) << "the task queued behind must be dropped and released";
    // The worker drops its reference on C after finish, on its way out.
    while (c.references() != 1) {
        std::this_thread::yield();
    }
}

}  // namespace
