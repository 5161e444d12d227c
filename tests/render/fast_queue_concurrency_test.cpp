#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "keel/fast_queue.h"
#include "support/test_frame.h"

namespace quarn::test {
namespace {

// Producers push while the consumer takes frames off: every frame comes out once, each producer's
// frames in its own order, and every reference the queue took is dropped.
TEST(FastQueueConcurrency, ProducersAndConsumerWorkAtOnce) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    // The frame's sample count tells its producer and its index.
    std::vector<std::vector<CTestFrame*>> frames(kProducers);
    for (int p = 0; p < kProducers; ++p) {
        for (int i = 0; i < kPerProducer; ++i) {
            frames[p].push_back(CTestFrame::create(p * kPerProducer + i, 0));
        }
    }
    {
        Keel::CFastQueue<Zentra::IFrame> queue;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (CTestFrame* frame : frames[p]) {
                    queue.push(frame);
                }
            });
        }
        std::vector<int> nextIndex(kProducers, 0);
        int taken = 0;
        bool inOrder = true;
        while (taken < kProducers * kPerProducer) {
            Zentra::IFrame* frame = queue.front();
            if (frame == nullptr) {
                std::this_thread::yield();
                continue;
            }
            int32_t id = 0;
            frame->getValue(18, &id);
            frame->release();
            const int producer = id / kPerProducer;
            inOrder = inOrder && id % kPerProducer == nextIndex[producer];
            ++nextIndex[producer];
            ASSERT_TRUE(queue.pop());
            ++taken;
        }
        for (std::thread& producer : producers) {
            producer.join();
        }
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(queue.size(), 0);
        EXPECT_FALSE(queue.pop());
    }
    for (auto& list : frames) {
        for (CTestFrame* frame : list) {
            EXPECT_EQ(frame->refs(), 1);
            frame->release();
        }
    }
}

}  // namespace
}  // namespace quarn::test
