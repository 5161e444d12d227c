#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "render_fixture.h"
#include "support/recording_logger.h"
#include "support/timer/manual_timer.h"

// The playback task when the test engine's device is lost: the looks for a device follow the
// clock timer (the manual one), and the turns in between wait in real time.
namespace quarn::test {
namespace {

using namespace std::chrono_literals;

class DeviceLossTest : public RenderTest {
protected:
    // Plays a frame of samples until the device holds a buffer of it, then loses the device and
    // waits until the task has found out.
    void playThenLose(int32_t samples) {
        CTestFrame& frame = makeFrame(samples);
        startPlaying();
        ASSERT_EQ(render->pushFrame(&frame), 0);
        ASSERT_TRUE(script().waitUntil([](const std::vector<EngineCall>& calls) {
            return std::any_of(calls.begin(), calls.end(), [](const EngineCall& call) {
                return call.op == EngineOp::Write && call.result == kEngineOk;
            });
        }));
        script().loseDevice();
        script().play(4410);  // room to write, which finds the device gone
        ASSERT_TRUE(waitForCalls(EngineOp::Reopen, 1));  // the first look comes at once
    }

    bool waitForCalls(EngineOp op, int32_t count) {
        return script().waitUntil(
            [&](const std::vector<EngineCall>&) { return script().count(op) >= count; });
    }

    // Until a write has answered result since the last reopen.
    bool waitForWriteAfterLook(int32_t result) {
        return script().waitUntil([result](const std::vector<EngineCall>& calls) {
            const auto look = std::find_if(calls.rbegin(), calls.rend(), [](const EngineCall& c) {
                return c.op == EngineOp::Reopen;
            });
            return std::any_of(calls.rbegin(), look, [result](const EngineCall& c) {
                return c.op == EngineOp::Write && c.result == result;
            });
        });
    }

    static bool startsWith(const std::string& text, const std::string& prefix) {
        return text.rfind(prefix, 0) == 0;
    }
};

// A device that takes the stream and is gone again before it played is the same loss: no more
// lines, and the next look after the usual wait.
TEST_F(DeviceLossTest, ADeviceThatFailsBeforeItPlaysIsTheSameLossAndTheLooksGoOn) {
    CRecordingLogScope log(6);
    script().onCall([](const EngineCall& call) {
        if (call.op == EngineOp::Reopen) {
            CEngineScript::instance().loseDevice();
        }
    });
    playThenLose(44100 * 10);
    for (int32_t look = 2; look <= 4; ++look) {
        // The device of the last look fails at its first write; no look before the clock timer
        // says it is time.
        ASSERT_TRUE(waitForWriteAfterLook(kEngineDeviceLost));
        std::this_thread::sleep_for(120ms);
        EXPECT_EQ(script().count(EngineOp::Reopen), look - 1);
        advanceManualTime(250);
        ASSERT_TRUE(waitForCalls(EngineOp::Reopen, look));
    }
    ASSERT_EQ(log->texts().size(), 1u) << ::testing::PrintToString(log->texts());
    EXPECT_TRUE(startsWith(log->texts()[0], "Audio Device Lost ")) << log->texts()[0];

    // A device that plays: the return is logged once, and the frame goes on there. As above,
    // the time moves on only once the task has taken in the failed write.
    ASSERT_TRUE(waitForWriteAfterLook(kEngineDeviceLost));
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(script().count(EngineOp::Reopen), 4);
    script().onCall(nullptr);
    advanceManualTime(250);
    ASSERT_TRUE(waitForCalls(EngineOp::Reopen, 5));
    ASSERT_TRUE(waitForWriteAfterLook(kEngineOk));
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    ASSERT_EQ(log->texts().size(), 2u) << ::testing::PrintToString(log->texts());
    EXPECT_TRUE(startsWith(log->texts()[1], "Audio Device Back ")) << log->texts()[1];
}

// A write that takes a while before the device turns out gone (a server that died answers late):
// the clock goes on from the sample heard before the fill, and never back from what it showed
// meanwhile.
TEST_F(DeviceLossTest, AFillThatTakesAWhileToFindTheDeviceGoneLeavesTheClockWhereItWas) {
    CRecordingLogScope log(3);
    // 10 ms frames: a fill writes each as a piece of its own.
    std::vector<CTestFrame*> frames;
    for (int32_t i = 0; i < 100; ++i) {
        frames.push_back(&makeFrame(441));
    }
    startPlaying();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    std::atomic<bool> armed{false};
    std::atomic<int64_t> shown{0};
    script().setReopenResult(kEngineDeviceLost);  // no device comes back
    script().onCall([&](const EngineCall& call) {
        if (call.op == EngineOp::Write && armed.exchange(false)) {
            advanceManualTime(50);
            shown.store(clock->getTime());
            CEngineScript::instance().loseDevice();
        }
    });
    for (CTestFrame* frame : frames) {
        ASSERT_EQ(render->pushFrame(frame), 0);
    }
    ASSERT_TRUE(waitForWriteAfterLook(kEngineOk));
    armed.store(true);
    script().play(4410);  // room to write, whose first write takes 50 ms and finds the device gone
    ASSERT_TRUE(waitForCalls(EngineOp::Reopen, 1));
    EXPECT_GE(clock->getTime(), shown.load()) << "the clock went back at the loss";
    script().onCall(nullptr);
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
}

// Without a device the host's calls keep their results: it is asked for data at a turn's pace,
// it stops and closes as ever, and the next open plays on the engine again.
TEST_F(DeviceLossTest, StopCloseAndTheNextOpenWhileTheDeviceIsLost) {
    CRecordingLogScope log(3);
    script().setReopenResult(kEngineDeviceLost);
    playThenLose(4410 + 1000);  // a little left queued
    const int32_t askedBefore = listener->dataNeeded();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    const int32_t asked = listener->dataNeeded() - askedBefore;
    const double turns = std::chrono::duration<double>(std::chrono::steady_clock::now() - from) /
                         std::chrono::duration<double>(50ms);
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, turns + 2);  // not a spin: one call a turn
    EXPECT_TRUE(render->isPlaying());
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(script().count(EngineOp::Close), 1);
    EXPECT_FALSE(script().deviceLost());

    CTestFrame& frame = makeFrame(441);
    const size_t callsBefore = script().calls().size();
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_EQ(render->pushFrame(&frame), 0);
    ASSERT_TRUE(script().waitUntil([&](const std::vector<EngineCall>& calls) {
        return std::any_of(calls.begin() + static_cast<ptrdiff_t>(callsBefore), calls.end(),
                           [](const EngineCall& call) {
                               return call.op == EngineOp::Write && call.frames == 441 &&
                                      call.result == kEngineOk;
                           });
    }));
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(log->texts().size(), 1u) << ::testing::PrintToString(log->texts());
}

}  // namespace
}  // namespace quarn::test
