#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ref_ptr.h"
#include "render/arender.h"
#include "render_fixture.h"
#include "zentra/config.h"

// Flushes as the task sees them: a flush over more frames than it lets go of at once, flushes
// that race a host's pushes, and flushes, stops and closes from inside a frame's own calls. Each
// compares what was played with what was pushed, and the queued samples with what the queue holds.
namespace quarn::test {
namespace {

constexpr int32_t kTenMs = 441;

class FlushTest : public RenderTest {
protected:
    CAudioRender::QueueTally tally() { return dynamic_cast<CAudioRender*>(render)->queueTally(); }

    // The bytes of the successful writes among the engine's calls from the index-th on.
    static std::vector<uint8_t> playedSince(size_t index) {
        const std::vector<EngineCall> calls = script().calls();
        std::vector<uint8_t> played;
        for (size_t at = index; at < calls.size(); ++at) {
            if (calls[at].op == EngineOp::Write && calls[at].result == 0) {
                played.insert(played.end(), calls[at].bytes.begin(), calls[at].bytes.end());
            }
        }
        return played;
    }

    static std::vector<uint8_t> bytesOf(const std::vector<CTestFrame*>& frames) {
        std::vector<uint8_t> bytes;
        for (const CTestFrame* frame : frames) {
            bytes.insert(bytes.end(), frame->bytes().begin(), frame->bytes().end());
        }
        return bytes;
    }

    // Pushes frames from the test's thread, then waits until the task has taken all of them out of
    // the queue; the queue then holds nothing and counts nothing.
    void pushAndPlayOut(const std::vector<CTestFrame*>& frames) {
        for (CTestFrame* frame : frames) {
            EXPECT_EQ(render->pushFrame(frame), 0);
        }
        EXPECT_TRUE(eventually([&] { return tally().held == 0; }));
        const CAudioRender::QueueTally after = tally();
        EXPECT_EQ(after.counted, 0);
        EXPECT_EQ(after.held, 0);
    }
};

// 100 frames queued, each of whose releases takes 2 ms (a host that returns buffers to a pool
// under its own lock): the flush lets go of them a batch at a time, outside the render lock, and
// the device runs empty meanwhile, so the task turns while the flush is under way. Nothing pushed
// before the flush is written after it began, and everything pushed after it is written whole.
TEST_F(FlushTest, AFlushOverManyFramesIsOneStepForTheTask) {
    std::atomic<bool> flushing{false};
    std::atomic<bool> emptied{false};
    const std::thread::id flusher = std::this_thread::get_id();
    std::vector<CTestFrame*> old;
    for (int index = 0; index < 100; ++index) {
        CTestFrame& frame = makeFrame(kTenMs, static_cast<uint8_t>(index));
        frame.onReleaseDo([&] {
            if (!flushing.load()) {
                return;
            }
            // The device empties at the flush's own first release, once the flush has begun.
            // The task may still be letting go of the last frame that it wrote when flushing is
            // raised: room given then would let it write old frames before the flush began.
            if (std::this_thread::get_id() == flusher && !emptied.exchange(true)) {
                script().play(script().bufferSize());  // the task has room again
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        old.push_back(&frame);
    }
    std::atomic<bool> pushedOld{false};
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        if (!pushedOld.exchange(true)) {
            for (CTestFrame* frame : old) {
                EXPECT_EQ(target->pushFrame(frame), 0);
            }
        }
    });
    startPlaying();
    // The device is full: the task sleeps with 90 frames queued.
    ASSERT_TRUE(script().waitUntil([](const std::vector<EngineCall>& calls) {
        size_t writes = 0;
        for (const EngineCall& call : calls) {
            writes += call.op == EngineOp::Write ? 1 : 0;
        }
        return writes == 10;
    }));

    const size_t flushedAt = script().calls().size();
    flushing.store(true);
    EXPECT_EQ(render->flush(), 0);
    flushing.store(false);
    EXPECT_TRUE(emptied.load()) << "the device never ran empty during the flush";
    EXPECT_TRUE(playedSince(flushedAt).empty()) << "frames flushed were written";

    deviceDrainsEveryWrite();
    std::vector<CTestFrame*> fresh;
    for (int index = 0; index < 20; ++index) {
        fresh.push_back(&makeFrame(kTenMs, static_cast<uint8_t>(100 + index)));
    }
    pushAndPlayOut(fresh);
    EXPECT_EQ(playedSince(flushedAt), bytesOf(fresh));
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
}

// One host thread pushes frames of 7 samples without pause while another flushes again and
// again, each time once some 64 more have been pushed. The device holds 10 samples and plays them
// out within a few microseconds, so that the task writes pieces of frames and turns all the while.
// After each round the queued samples equal what the queue holds, and the frames pushed after the
// round's last flush all play, in order, and leave the queue counting nothing: an idle render then
// waits for data instead of asking again at once.
TEST_F(FlushTest, FlushesRacingPushesLeaveTheQueuedSamplesTrue) {
    constexpr int kRounds = 20;
    constexpr int kPushesPerRound = 3000;
    constexpr int kPushesPerFlush = 64;
    script().setBufferSize(10);
    std::atomic<bool> deviceOn{true};
    std::thread device([&] {
        while (deviceOn.load()) {
            script().setPadding(0);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    startPlaying();
    for (int round = 0; round < kRounds; ++round) {
        testing::internal::CaptureStdout();  // the idle task's "Waiting Samples" lines
        std::vector<RefPtr<CTestFrame>> tiny(kPushesPerRound);
        for (RefPtr<CTestFrame>& frame : tiny) {
            frame.reset(CTestFrame::create(7, kFrameBytes, 9));
        }
        std::atomic<int> pushes{0};
        std::thread pusher([&] {
            for (const RefPtr<CTestFrame>& frame : tiny) {
                EXPECT_EQ(render->pushFrame(frame.get()), 0);
                ++pushes;
            }
        });
        while (pushes.load() < kPushesPerRound) {
            const int due = std::min(pushes.load() + kPushesPerFlush, kPushesPerRound);
            while (pushes.load() < due) {
                std::this_thread::yield();
            }
            EXPECT_EQ(render->flush(), 0);
        }
        pusher.join();
        testing::internal::GetCapturedStdout();
        const CAudioRender::QueueTally raced = tally();
        EXPECT_EQ(raced.counted, raced.held) << "round " << round;

        EXPECT_EQ(render->flush(), 0);
        const size_t flushedAt = script().calls().size();
        std::vector<CTestFrame*> fresh;
        for (int index = 0; index < 10; ++index) {
            fresh.push_back(&makeFrame(2 * kTenMs, static_cast<uint8_t>(round * 10 + index)));
        }
        pushAndPlayOut(fresh);
        EXPECT_EQ(playedSince(flushedAt), bytesOf(fresh)) << "round " << round;
        if (HasFailure()) {
            break;
        }
    }
    // Idle, with nothing queued and nothing counted: the task asks once and waits for data.
    const int32_t asked = listener->dataNeeded();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(listener->dataNeeded() - asked, 10)
        << "an idle render asks more than 20 times a second";
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    deviceOn.store(false);
    device.join();
}

// What the host does from inside a frame's own call, on the task's thread: then it brings the
// render back to playing and pushes two frames more, as a host that seeks would.
enum class HostStep { Flush, Stop, Close };

struct InsideCase {
    const char* name;
    FrameCall call;  // GetValue: the timestamp that the task reads before each piece
    HostStep step;
};

void PrintTo(const InsideCase& param, std::ostream* out) {
    *out << param.name;
}

class FromInsideAFrameTest : public FlushTest, public testing::WithParamInterface<InsideCase> {};

// The task goes on with none of the frame that was flushed under it: it counts none of its piece
// and drops no frame pushed since; those frames play whole, and the queue counts what it holds.
TEST_P(FromInsideAFrameTest, TheFramesPushedAfterwardsPlayWhole) {
    const InsideCase& param = GetParam();
    deviceDrainsEveryWrite();
    CTestFrame& hooked = makeFrame(kTenMs, 1);
    CTestFrame& behind = makeFrame(kTenMs, 2);
    const std::vector<CTestFrame*> after = {&makeFrame(kTenMs, 3), &makeFrame(kTenMs, 4)};
    std::atomic<bool> called{false};
    std::atomic<size_t> calledAt{0};
    CEvent done;
    hooked.onCallDo([&](FrameCall call, int32_t key) {
        const bool timestamp = call == FrameCall::GetValue && key == Zentra::kKeyPosition;
        if (call != param.call || (call == FrameCall::GetValue && !timestamp) ||
            called.exchange(true)) {
            return;
        }
        calledAt.store(script().calls().size());
        switch (param.step) {
            case HostStep::Flush:
                EXPECT_EQ(render->flush(), 0);
                break;
            case HostStep::Stop:
                EXPECT_EQ(render->setPlaying(false), 0);
                EXPECT_EQ(render->setPlaying(true), 0);
                break;
            case HostStep::Close:
                EXPECT_EQ(render->close(), 0);
                EXPECT_EQ(render->open(), 0);
                EXPECT_EQ(render->setPlaying(true), 0);
                break;
        }
        for (CTestFrame* frame : after) {
            EXPECT_EQ(render->pushFrame(frame), 0);
        }
        done.set();
    });
    // Both queued before the task writes either.
    std::atomic<bool> pushed{false};
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        if (!pushed.exchange(true)) {
            EXPECT_EQ(target->pushFrame(&hooked), 0);
            EXPECT_EQ(target->pushFrame(&behind), 0);
        }
    });
    startPlaying();
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(eventually([&] { return tally().held == 0; }));
    EXPECT_EQ(tally().counted, 0);
    EXPECT_EQ(playedSince(calledAt.load()), bytesOf(after));
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(hooked.locks(), hooked.unlocks());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FromInsideAFrameTest,
    testing::Values(InsideCase{"FlushFromGetValue", FrameCall::GetValue, HostStep::Flush},
                    InsideCase{"FlushFromLockData", FrameCall::LockData, HostStep::Flush},
                    InsideCase{"FlushFromUnlockData", FrameCall::UnlockData, HostStep::Flush},
                    InsideCase{"StopFromGetValue", FrameCall::GetValue, HostStep::Stop},
                    InsideCase{"StopFromLockData", FrameCall::LockData, HostStep::Stop},
                    InsideCase{"StopFromUnlockData", FrameCall::UnlockData, HostStep::Stop},
                    InsideCase{"CloseFromGetValue", FrameCall::GetValue, HostStep::Close},
                    InsideCase{"CloseFromLockData", FrameCall::LockData, HostStep::Close},
                    InsideCase{"CloseFromUnlockData", FrameCall::UnlockData, HostStep::Close}),
    [](const ::testing::TestParamInfo<InsideCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace
}  // namespace quarn::test
