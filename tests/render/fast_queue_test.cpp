/*
 * Checks the queue from one thread: order, reference counts and the reuse of its list nodes. The
 * tests look into the queue's own pointers and count nodes, since reuse does not show in what
 * push, front and pop return. Each test makes its frames through the fixture, which afterwards
 * checks that the queue has given back every reference it took.
 */
#include "keel/fast_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_frame.h"

namespace quarn::test {
namespace {

using Queue = Keel::CFastQueue<Zentra::IFrame>;

// Starts at first rather than head, so that consumed nodes waiting for reuse are counted along
// with the dummy and the queued ones.
int32_t nodeCount(const Queue& queue) {
    int32_t nodes = 0;
    for (const Queue::Node* node = queue.first; node != nullptr; node = node->next.load()) {
        ++nodes;
    }
    return nodes;
}

class FastQueueTest : public ::testing::Test {
protected:
    // Runs after the test body, whose local queue is destroyed by then; a count other than 1 means
    // a reference leaked or was dropped twice.
    void TearDown() override {
        for (CTestFrame* frame : frames) {
            EXPECT_EQ(frame->refs(), 1);
            frame->release();
        }
    }
    CTestFrame* frame(int32_t samples) {
        frames.push_back(CTestFrame::create(samples, 4));
        return frames.back();
    }
    std::vector<CTestFrame*> frames;
};

TEST_F(FastQueueTest, NewQueueHasOneNodeAndNothingQueued) {
    Queue queue;
    EXPECT_EQ(nodeCount(queue), 1);
    EXPECT_EQ(queue.first, queue.head.load());
    EXPECT_EQ(queue.head.load(), queue.tail.load());
    EXPECT_EQ(queue.size(), 0);
    EXPECT_EQ(queue.front(), nullptr);
    EXPECT_FALSE(queue.pop());
}

TEST_F(FastQueueTest, KeepsOrderAndOwnsOneReferencePerQueuedFrame) {
    Queue queue;
    CTestFrame* a = frame(1);
    CTestFrame* b = frame(2);
    ASSERT_TRUE(queue.push(a));
    ASSERT_TRUE(queue.push(b));
    EXPECT_EQ(queue.size(), 2);
    EXPECT_EQ(a->refs(), 2);

    Zentra::IFrame* oldest = queue.front();
    EXPECT_EQ(oldest, a);
    EXPECT_EQ(a->refs(), 3);  // one more, the caller's
    oldest->release();

    EXPECT_TRUE(queue.pop());
    EXPECT_EQ(a->refs(), 1);
    EXPECT_EQ(queue.size(), 1);
    Zentra::IFrame* next = queue.front();
    EXPECT_EQ(next, b);
    next->release();
    EXPECT_TRUE(queue.pop());
    EXPECT_FALSE(queue.pop());
    EXPECT_EQ(queue.size(), 0);
}

TEST_F(FastQueueTest, RecyclesConsumedNodes) {
    Queue queue;
    for (int round = 0; round < 2; ++round) {
        // The first round has to add three nodes to the dummy; the second must find those three
        // consumed and use them again, so the count stays at 4.
        for (int i = 0; i < 3; ++i) {
            queue.push(frame(1));
        }
        // The dummy node plus one per queued frame, never more.
        EXPECT_EQ(nodeCount(queue), 4) << "round " << round;
        while (queue.pop()) {
        }
    }
    for (int i = 0; i < 3; ++i) {
        queue.push(frame(1));
    }
    queue.push(frame(1));  // a fourth while three are queued needs a new node
    EXPECT_EQ(nodeCount(queue), 5);
    while (queue.pop()) {
    }
}

TEST_F(FastQueueTest, DestructionReleasesQueuedFrames) {
    CTestFrame* a = frame(1);
    CTestFrame* b = frame(1);
    {
        Queue queue;
        queue.push(a);
        queue.push(b);
        // The same frame may be queued twice and then holds two references: a goes from 1 to 3,
        // and the pop brings it to 2.
        queue.push(a);
        queue.pop();  // leaves a spare node behind too
        EXPECT_EQ(a->refs(), 2);
    }
    EXPECT_EQ(a->refs(), 1);
    EXPECT_EQ(b->refs(), 1);
}

}  // namespace
}  // namespace quarn::test
