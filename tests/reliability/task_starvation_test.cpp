// The playback task holds the render lock while it works and must give it up in time: the host's
// calls that take it (setTime, flush, open, setClock) wait for it. It must not keep turning with
// the lock held on an empty queue that the queued samples describe as full (frames whose count
// changed between the push and the write, as a push that races a flush leaves them), nor on a
// device that refuses every write; and a frame with a negative count must not hold back the
// frames behind it, nor frames whose counts add up beyond 32 bits.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "reliability/arbitrary_frame.h"
#include "reliability/watchdog.h"
#include "rondo/quarn.h"
#include "support/counted_object.h"
#include "support/engine/test_engine.h"
#include "support/sync.h"
#include "support/test_frame.h"
#include "support/test_listener.h"
#include "zentra/config.h"

namespace {

using quarn::test::CEngineScript;
using quarn::test::EngineCall;
using quarn::test::EngineOp;

// Reports one sample count when it is pushed and none when it is played.
class CShrinkingFrame final : public Zentra::IFrame,
                              public quarn::test::CCountedObject<CShrinkingFrame> {
public:
    explicit CShrinkingFrame(int32_t samples) : m_samples(samples) {}

    int32_t addRef() override { return CCountedObject::addRef(); }
    int32_t release() override { return CCountedObject::release(); }
    int32_t getValue(int32_t key, void* value) override {
        if (key != Zentra::kKeySampleCount) {
            return 6;
        }
        const int32_t samples = m_asked.exchange(true) ? 0 : m_samples;
        std::memcpy(value, &samples, sizeof samples);
        return 0;
    }
    int32_t setValue(int32_t, const void*) override { return 6; }
    int32_t lockData(int32_t, uint8_t** data, int32_t* size) override {
        *data = &m_byte;
        *size = 0;
        return 0;
    }
    int32_t unlockData() override { return 0; }

private:
    friend class quarn::test::CCountedObject<CShrinkingFrame>;
    ~CShrinkingFrame() = default;

    const int32_t m_samples;
    std::atomic<bool> m_asked{false};
    uint8_t m_byte = 0;
};

class TaskStarvationTest : public ::testing::Test {
protected:
    void SetUp() override {
        script().reset();
        listener = quarn::test::CTestListener::create();
        ASSERT_EQ(createQuarn(&render), 0);
        ASSERT_EQ(render->setListener(listener), 0);
        ASSERT_EQ(render->open(), 0);
        ASSERT_EQ(render->setPlaying(true), 0);
    }

    void TearDown() override {
        if (render != nullptr) {
            render->setPlaying(false);
            EXPECT_EQ(render->close(), 0);
            EXPECT_EQ(render->release(), 0);
        }
        EXPECT_EQ(script().liveEngines(), 0);
        EXPECT_EQ(listener->refs(), 1);
        listener->release();
        script().reset();
    }

    static CEngineScript& script() { return CEngineScript::instance(); }

    bool wroteFrames(uint32_t frames) {
        return script().waitUntil([frames](const std::vector<EngineCall>& calls) {
            for (const EngineCall& call : calls) {
                if (call.op == EngineOp::Write && call.frames == frames) {
                    return true;
                }
            }
            return false;
        });
    }

    quarn::reliability::CWatchdog watchdog{"task starvation", quarn::reliability::kHangLimit};
    quarn::test::CTestListener* listener = nullptr;
    Rondo::IAudioRender* render = nullptr;
};

TEST_F(TaskStarvationTest, AFrameWithANegativeCountDoesNotHoldBackTheFramesBehindIt) {
    quarn::reliability::CArbitraryFrame::Values negative;
    negative.samples = -5000;
    auto* odd = quarn::reliability::CArbitraryFrame::create(negative);
    auto* frame = quarn::test::CTestFrame::create(441, 4);
    ASSERT_EQ(render->pushFrame(odd), 0);
    ASSERT_EQ(render->pushFrame(frame), 0);
    EXPECT_TRUE(wroteFrames(441)) << "the frame behind the negative one was never played";
    render->setPlaying(false);
    EXPECT_EQ(odd->refs(), 1);
    EXPECT_EQ(frame->refs(), 1);
    odd->release();
    frame->release();
}

TEST_F(TaskStarvationTest, FramesOfHugeCountsAddUpWithoutOverflowAndArePlayed) {
    quarn::reliability::CArbitraryFrame::Values huge;
    huge.samples = std::numeric_limits<int32_t>::max();
    auto* first = quarn::reliability::CArbitraryFrame::create(huge);
    auto* second = quarn::reliability::CArbitraryFrame::create(huge);
    ASSERT_EQ(render->pushFrame(first), 0);
    ASSERT_EQ(render->pushFrame(second), 0);
    // Together they hold more samples than 32 bits count: the task must still see plenty queued
    // and write, not ask for data as if the queue were empty.
    EXPECT_TRUE(script().waitUntil([](const std::vector<EngineCall>& calls) {
        for (const EngineCall& call : calls) {
            if (call.op == EngineOp::Write && call.frames > 0) {
                return true;
            }
        }
        return false;
    })) << "the queued frames were never played";
    render->setPlaying(false);
    EXPECT_EQ(first->refs(), 1);
    EXPECT_EQ(second->refs(), 1);
    first->release();
    second->release();
}

TEST_F(TaskStarvationTest, SamplesThatNoQueuedFrameHoldsDoNotShutOutTheHost) {
    auto* shrinking = new CShrinkingFrame(3000);
    ASSERT_EQ(render->pushFrame(shrinking), 0);
    // The task plays it for the count it was pushed with, finds no data for that count and
    // drops it, taking its 3000 samples off with it.
    ASSERT_TRUE(quarn::test::eventually([&] { return shrinking->refs() == 1; }));

    // Calls that take the render lock get it, and the host is asked for frames.
    quarn::test::CEvent served;
    std::thread host([&] {
        EXPECT_EQ(render->setTime(5), 0);
        EXPECT_EQ(render->flush(), 0);
        served.set();
    });
    const int32_t asked = listener->dataNeeded();
    EXPECT_TRUE(served.wait()) << "the task kept the render lock";
    EXPECT_TRUE(listener->waitForDataNeeded(asked + 1));
    render->setPlaying(false);  // lets a starved host thread through
    host.join();
    EXPECT_EQ(shrinking->refs(), 1);
    shrinking->release();
}

TEST_F(TaskStarvationTest, ADeviceThatRefusesEveryWriteDoesNotShutOutTheHost) {
    script().setWriteResult(1);
    script().setBufferSize(2);  // two samples a turn: the frame lasts for ever
    quarn::reliability::CArbitraryFrame::Values endless;
    endless.samples = std::numeric_limits<int32_t>::max();
    auto* frame = quarn::reliability::CArbitraryFrame::create(endless);
    ASSERT_EQ(render->pushFrame(frame), 0);
    ASSERT_TRUE(script().waitUntil([](const std::vector<EngineCall>& calls) {
        return !calls.empty() && calls.back().op == EngineOp::Write;
    }));

    quarn::test::CEvent served;
    std::thread host([&] {
        EXPECT_EQ(render->setTime(5), 0);
        served.set();
    });
    EXPECT_TRUE(served.wait()) << "the task kept the render lock";
    render->setPlaying(false);
    host.join();
    EXPECT_EQ(frame->refs(), 1);
    frame->release();
}

}  // namespace
