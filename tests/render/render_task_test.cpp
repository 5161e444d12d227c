#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render_fixture.h"
#include "support/recording_logger.h"

// The playback task, driven through the test engine's device model and the listener: each test
// scripts what the listener does on each onDataNeeded, on the task's thread.
namespace quarn::test {
namespace {

class TaskTest : public RenderTest {
protected:
    // Plays until the listener has run every step (the last one stops playback), then closes.
    void play(std::vector<Step> steps) {
        const size_t total = steps.size();
        onDataNeededRun(std::move(steps));
        startPlaying();
        EXPECT_TRUE(listener->waitForDataNeeded(static_cast<int32_t>(total)));
        render->setPlaying(false);  // in case the script did not get there
        EXPECT_EQ(render->close(), 0);
    }

    static Step push(CTestFrame& frame) {
        return [&frame](Rondo::IAudioRender* target) { EXPECT_EQ(target->pushFrame(&frame), 0); };
    }
    static Step stop() {
        return [](Rondo::IAudioRender* target) { target->setPlaying(false); };
    }
    static std::vector<uint8_t> slice(const CTestFrame& frame, size_t fromSample, size_t samples) {
        const auto begin = frame.bytes().begin() + static_cast<ptrdiff_t>(fromSample * kFrameBytes);
        return {begin, begin + static_cast<ptrdiff_t>(samples * kFrameBytes)};
    }
    int64_t clockTime() { return dynamic_cast<Rondo::ISyncClock*>(render)->getTime(); }
    std::vector<EngineCall> writes() { return script().calls(EngineOp::Write); }
};

TEST_F(TaskTest, WithNothingQueuedAsksPrintsAndWaits) {
    testing::internal::CaptureStdout();
    play({[](Rondo::IAudioRender*) {}, stop()});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Waiting Samples 0\n");
    EXPECT_EQ(listener->dataNeeded(), 2);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(listener->lastRender(), render);
}

TEST_F(TaskTest, FewQueuedAndDeviceAboveHalfAsksOnceThenSleepsAndWritesWhatIsQueued) {
    script().setPadding(3000);  // half of 4410 is 2205
    CTestFrame& frame = makeFrame(100);
    std::vector<size_t> writesSeen;
    const Step again = [&](Rondo::IAudioRender*) { writesSeen.push_back(writes().size()); };
    testing::internal::CaptureStdout();
    // The push queues more than before, so the task decides again at once; the next call queues
    // nothing, so the task sleeps and then writes the frame before it asks again.
    play({push(frame), again, again, stop()});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(writesSeen, (std::vector<size_t>{0, 1}));
    const std::vector<EngineCall> written = writes();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].frames, 100u);
}

TEST_F(TaskTest, NothingQueuedAndDeviceAboveHalfSleepsWithoutWaitingForSamples) {
    script().setPadding(3000);
    testing::internal::CaptureStdout();
    play({[](Rondo::IAudioRender*) {}, stop()});
    // The render is not short while the device holds half a buffer.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(listener->dataNeeded(), 2);
    EXPECT_TRUE(writes().empty());
}

TEST_F(TaskTest, FrameLargerThanTheRoomIsWrittenInPiecesEachAnchored) {
    script().setBufferSize(3000);  // half 1500
    script().setPadding(1200);     // room for 1800
    CTestFrame& frame = makeFrame(4800);
    std::vector<int64_t> anchors;
    script().onCall([&](const EngineCall& call) {
        if (call.op == EngineOp::Write) {
            anchors.push_back(clockTime());
            script().setPadding(0);  // the device plays everything out
        }
    });
    int64_t lastPosition = 0;
    play({push(frame), [&](Rondo::IAudioRender* target) {
              lastPosition = position();
              target->setPlaying(false);
          }});
    const std::vector<EngineCall> written = writes();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].frames, 1800u);
    EXPECT_EQ(written[0].bytes, slice(frame, 0, 1800));
    EXPECT_EQ(written[1].frames, 3000u);
    EXPECT_EQ(written[1].bytes, slice(frame, 1800, 3000));
    // Frame position + frame offset - the padding read just before the piece.
    EXPECT_EQ(anchors, (std::vector<int64_t>{0 - 1200, 1800 - 0}));
    EXPECT_EQ(lastPosition, 1800);
    EXPECT_EQ(script().count(EngineOp::Reset), 1);
}

TEST_F(TaskTest, ClockIsAnchoredToTheSampleThatThePlayingDeviceIsAt) {
    CTestFrame& frame = makeFrame(441);
    frame.withTimestamp(2000, {1, 1000});
    int64_t anchored = 0;
    int64_t framePosition = 0;
    play({[&](Rondo::IAudioRender* target) {
              // Padding for the turn's decision, for its room, then for the anchor.
              script().scriptPaddings({0, 0, 2205});
              target->pushFrame(&frame);
          },
          [&](Rondo::IAudioRender* target) {
              anchored = clockTime();
              framePosition = position();
              target->setPlaying(false);
          }});
    EXPECT_EQ(framePosition, 88200);
    EXPECT_EQ(anchored, 85995);
    ASSERT_EQ(writes().size(), 1u);
}

// A device that starts on the first write may take a whole period at once, more than a short first
// piece: the rest of that fill must fit the room that is left.
TEST_F(TaskTest, APieceFitsTheRoomLeftWhenTheDeviceTookMoreThanTheFirstPiece) {
    CRecordingLogScope log(6);
    CTestFrame& first = makeFrame(100);
    CTestFrame& second = makeFrame(4410, 1);
    script().onCall([&, started = false](const EngineCall& call) mutable {
        if (call.op == EngineOp::Write && !started) {
            started = true;
            script().setPadding(441);  // a period: the 100 frames and 341 the device found there
        }
    });
    play({[&](Rondo::IAudioRender* target) {
              EXPECT_EQ(target->pushFrame(&first), 0);
              EXPECT_EQ(target->pushFrame(&second), 0);
          },
          stop()});
    const std::vector<EngineCall> written = writes();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0].frames, 100u);
    EXPECT_EQ(written[1].frames, 4410u - 441u);
    for (const EngineCall& call : written) {
        EXPECT_EQ(call.result, 0);
    }
    EXPECT_TRUE(log->texts().empty());
}

TEST_F(TaskTest, FailedWriteIsLoggedAndCountsAsPlayed) {
    CRecordingLogScope log(6);
    script().setWriteResult(1);
    CTestFrame& frame = makeFrame(480);
    // The second onDataNeeded comes only once the queued samples are down to 0.
    play({push(frame), stop()});
    EXPECT_EQ(log->texts(), (std::vector<std::string>{"Error While Playing Samples 480"}));
    EXPECT_EQ(log->records().at(0).level, 3);
    EXPECT_EQ(frame.locks(), 1);
    EXPECT_EQ(frame.unlocks(), 1);
}

TEST_F(TaskTest, FramesWithoutSamplesAreLockedWrittenEmptyAndDropped) {
    CTestFrame& empty = makeFrame(0);
    CTestFrame& uncounted = makeFrame(500);
    uncounted.failingKey(Zentra::kKeySampleCount);
    CTestFrame& full = makeFrame(100, 7);
    play({[&](Rondo::IAudioRender* target) {
              target->pushFrame(&empty);
              target->pushFrame(&uncounted);
              target->pushFrame(&full);
          },
          stop()});
    const std::vector<EngineCall> written = writes();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].frames, 0u);
    EXPECT_EQ(written[1].frames, 0u);
    EXPECT_EQ(written[2].bytes, slice(full, 0, 100));
    EXPECT_EQ(empty.locks(), 1);
    EXPECT_EQ(uncounted.locks(), 1);
}

// A host may fill only lockData's data pointer: its frames play whole, beside frames that give
// their size, with nothing logged.
TEST_F(TaskTest, FramesThatLeaveTheLockedSizeAlonePlayWhole) {
    CRecordingLogScope log(6);
    CTestFrame& untold = makeFrame(300, 1).withLockedSize(LockedSize::LeftAlone);
    CTestFrame& told = makeFrame(200, 2).withLockedSize(LockedSize::Given);
    CTestFrame& untoldAgain = makeFrame(100, 3).withLockedSize(LockedSize::LeftAlone);
    play({[&](Rondo::IAudioRender* target) {
              for (CTestFrame* frame : {&untold, &told, &untoldAgain}) {
                  EXPECT_EQ(target->pushFrame(frame), 0);
              }
          },
          stop()});
    EXPECT_TRUE(log->texts().empty());
    const std::vector<EngineCall> written = writes();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].bytes, untold.bytes());
    EXPECT_EQ(written[1].bytes, told.bytes());
    EXPECT_EQ(written[2].bytes, untoldAgain.bytes());
    // The render's mark is one that no size can be.
    EXPECT_LT(untold.sizeAtLastLock(), 0);
}

TEST_F(TaskTest, FrameWhoseDataCannotBeLockedIsDroppedAndPlayGoesOn) {
    CRecordingLogScope log(6);
    CTestFrame& locked = makeFrame(200);
    locked.failingLock();
    CTestFrame& next = makeFrame(100, 3);
    // Were the dropped frame's samples still counted as queued, the task would fill for ever
    // and never ask again.
    play({[&](Rondo::IAudioRender* target) {
              target->pushFrame(&locked);
              target->pushFrame(&next);
          },
          stop()});
    EXPECT_EQ(log->texts(), (std::vector<std::string>{"Frame Locking Data Error"}));
    const std::vector<EngineCall> written = writes();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].bytes, slice(next, 0, 100));
    EXPECT_EQ(locked.locks(), 1);
    EXPECT_EQ(locked.unlocks(), 0);
}

TEST_F(TaskTest, StopWakesATaskThatSleepsOnAFullDevice) {
    script().setBufferSize(441000);  // ten seconds: the sleep is as long as it can be
    script().setPadding(441000);
    CTestFrame& frame = makeFrame(300000);
    CEvent decided;
    int paddings = 0;
    script().onCall([&](const EngineCall& call) {
        // The first turn asks for the frame; the second decides to sleep.
        if (call.op == EngineOp::GetPadding && ++paddings == 2) {
            decided.set();
        }
    });
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) { target->pushFrame(&frame); });
    startPlaying();
    ASSERT_TRUE(decided.wait());
    // Takes the render lock only once the task sleeps, then wakes it.
    render->setPlaying(false);
    ASSERT_EQ(render->close(), 0);
    // Had the sleep run out, the task would have read the padding again to fill.
    EXPECT_EQ(script().count(EngineOp::GetPadding), 2);
    EXPECT_TRUE(writes().empty());
}

TEST_F(TaskTest, FinishPausesTheEngineOnceAndLogsAFailure) {
    CRecordingLogScope log(6);
    script().setResetResult(1);
    play({stop()});
    EXPECT_EQ(script().count(EngineOp::Reset), 1);
    EXPECT_EQ(log->texts(), (std::vector<std::string>{"Cant Pause Audio Engine 1"}));
}

struct OddFormatCase {
    int32_t sampleRate;
    int32_t layout;
    int64_t position;
};

// No division by a zero rate, no frame size from a layout without speakers, and a timestamp
// whose position at the output rate overflows 64 bits: all play, with defined results.
TEST_F(TaskTest, OddFormatsAndTimestampsPlayWithDefinedResults) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    for (const OddFormatCase& c : {OddFormatCase{0, 2048, 0}, OddFormatCase{44100, 3, kMax}}) {
        script().reset();
        listener.reset(CTestListener::create());
        createRender();
        Zentra::ConfigValue rate{};
        rate.i32 = c.sampleRate;
        Zentra::ConfigValue layout{};
        layout.i32 = c.layout;
        render->setValue(15, &rate, 1);
        render->setValue(16, &layout, 1);
        CTestFrame& frame = makeFrame(10);
        frame.withTimestamp(kMax, {1, 1});
        int64_t played = 0;
        play({push(frame), [&](Rondo::IAudioRender* target) {
                  played = position();
                  target->setPlaying(false);
              }});
        EXPECT_EQ(played, c.position) << c.sampleRate;
        EXPECT_EQ(writes().size(), 1u);
        releaseRender();
    }
}

}  // namespace
}  // namespace quarn::test
