#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ref_ptr.h"
#include "reliability/watchdog.h"
#include "render/render_codes.h"
#include "render_fixture.h"
#include "support/recording_logger.h"
#include "support/render_config.h"

// Hosts that call back into the render at awkward points: from inside a frame's getValue, from
// every listener call, from a frame's last release; hosts whose frames change their answers or
// hand out less data than they claim; and hosts whose callbacks throw.
namespace quarn::test {
namespace {

// 32-bit 5.1: six times the bytes of a 16-bit stereo frame.
constexpr AudioFormat kWideFormat{kSampleS32, 44100, 63};
constexpr int32_t kWideFrameBytes = 24;

class HostileHostTest : public RenderTest {
protected:
    void TearDown() override {
        for (const RefPtr<CTestFrame>& frame : m_ownFrames) {
            EXPECT_EQ(frame->refs(), 1) << "the render did not give back every frame reference";
        }
        m_ownFrames.clear();
        RenderTest::TearDown();
    }

    static void setFormat(Rondo::IAudioRender* target, const AudioFormat& format) {
        const std::vector<std::pair<int32_t, int32_t>> values = {
            {Zentra::kKeySampleFormat, format.sampleFormat},
            {Zentra::kKeySampleRate, format.sampleRate},
            {Zentra::kKeyLayout, format.layout}};
        for (const auto& [key, value] : values) {
            EXPECT_EQ(quarn::test::setValue(*target, key, value), 0) << "key " << key;
        }
    }

    // Closes the render and opens it again in format, playing, from whatever thread calls it.
    static void reopen(Rondo::IAudioRender* target, const AudioFormat& format) {
        target->setPlaying(false);
        EXPECT_EQ(target->close(), 0);
        setFormat(target, format);
        EXPECT_EQ(target->open(), 0);
        EXPECT_EQ(target->setPlaying(true), 0);
    }

    // A frame of another frame size than the fixture's, held by the test.
    CTestFrame& makeFrameOf(int32_t samples, int32_t frameBytes, uint8_t seed) {
        m_ownFrames.emplace_back(CTestFrame::create(samples, frameBytes, seed));
        return *m_ownFrames.back().get();
    }

    // Until the listener has stopped playback (every step run), then closes.
    void playUntilStopped(int32_t steps) {
        EXPECT_TRUE(listener->waitForDataNeeded(steps));
        render->setPlaying(false);
        EXPECT_EQ(render->close(), 0);
    }

    // The bytes of the successful writes after the open-th engine open (counted from 1).
    static std::vector<uint8_t> playedAfterOpen(size_t open) {
        std::vector<uint8_t> played;
        size_t opens = 0;
        for (const EngineCall& call : script().calls()) {
            opens += call.op == EngineOp::Open ? 1 : 0;
            if (opens >= open && call.op == EngineOp::Write && call.result == 0) {
                played.insert(played.end(), call.bytes.begin(), call.bytes.end());
            }
        }
        return played;
    }

    static void append(std::vector<uint8_t>& bytes, const CTestFrame& frame) {
        bytes.insert(bytes.end(), frame.bytes().begin(), frame.bytes().end());
    }

private:
    std::vector<RefPtr<CTestFrame>> m_ownFrames;
};

// A push that passed its state test, then waited while another host thread closed the render,
// changed the format and opened and played it again: its frame was pushed for the old stream
// and is never played into the new one, whose frames are six times as large.
TEST_F(HostileHostTest, FramePushedAcrossAReopenIsNotPlayedInTheNewStream) {
    startPlaying();
    CTestFrame& stale = makeFrame(2000, 1);
    std::atomic<bool> reopened{false};  // the task's calls pass here too
    stale.onCallDo([&](FrameCall call, int32_t key) {
        if (call == FrameCall::GetValue && key == Zentra::kKeySampleCount &&
            !reopened.exchange(true)) {
            reopen(render, kWideFormat);
        }
    });
    ASSERT_EQ(render->pushFrame(&stale), 0);
    ASSERT_TRUE(reopened);
    CTestFrame& fresh = makeFrameOf(1000, kWideFrameBytes, 2);
    ASSERT_EQ(render->pushFrame(&fresh), 0);
    ASSERT_TRUE(script().waitUntil([](const std::vector<EngineCall>& calls) {
        for (const EngineCall& call : calls) {
            if (call.op == EngineOp::Write) {
                return true;
            }
        }
        return false;
    }));
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(playedAfterOpen(2), fresh.bytes());
    EXPECT_EQ(stale.locks(), 0);
}

// The samples that a copy reads never go past the bytes that lockData handed out, whatever the
// frame claims to hold.
TEST_F(HostileHostTest, FrameThatLocksLessThanItsCountIsDroppedNotOverread) {
    CRecordingLogScope log(6);
    deviceDrainsEveryWrite();
    CTestFrame& shortFrame = makeFrameOf(1000, kFrameBytes / 2, 1);  // half the bytes it claims
    CTestFrame& next = makeFrame(300, 5);
    onDataNeededRun({[&](Rondo::IAudioRender* target) {
        target->pushFrame(&shortFrame);
        target->pushFrame(&next);
    }});
    startPlaying();
    playUntilStopped(2);
    EXPECT_EQ(playedAfterOpen(1), next.bytes());
    EXPECT_EQ(log->texts(), (std::vector<std::string>{"Frame Locking Data Error"}));
}

// The listener closes the render, changes the rate and opens and plays it again from inside
// onDataNeeded, then pushes a second's worth for the new stream: the task that plays it uses the
// new stream's buffer (a quarter of the old one) and plays every sample, in order.
TEST_F(HostileHostTest, ReopenFromInsideOnDataNeededPlaysTheNewStreamWhole) {
    deviceDrainsEveryWrite();
    std::vector<CTestFrame*> pushed;
    for (uint8_t seed = 0; seed < 5; ++seed) {
        pushed.push_back(&makeFrame(2205, seed));
    }
    onDataNeededRun({[&](Rondo::IAudioRender* target) {
        target->setPlaying(false);
        EXPECT_EQ(target->close(), 0);
        setFormat(target, {kSampleS16, 11025, 3});
        script().setBufferSize(1102);
        EXPECT_EQ(target->open(), 0);
        EXPECT_EQ(target->setPlaying(true), 0);
        for (CTestFrame* frame : pushed) {
            EXPECT_EQ(target->pushFrame(frame), 0);
        }
    }});
    startPlaying();
    playUntilStopped(2);
    std::vector<uint8_t> expected;
    for (const CTestFrame* frame : pushed) {
        append(expected, *frame);
    }
    EXPECT_EQ(playedAfterOpen(2), expected);
    for (const EngineCall& call : script().calls(EngineOp::Write)) {
        EXPECT_EQ(call.result, 0) << "a write of " << call.frames << " frames was refused";
    }
}

// The listener closes the render and opens it in another format from inside onOpen: the outer
// open goes on with the frame size that the inner one left.
TEST_F(HostileHostTest, ReopenFromInsideOnOpenLeavesTheInnerFrameSize) {
    script().setBufferSize(3000);
    script().setPadding(1200);  // room for 1800: the frame goes in two pieces
    deviceDrainsEveryWrite();
    createRender();
    setFormat(render, kWideFormat);
    bool reopened = false;
    listener->onOpenDo([&](Rondo::IAudioRender* target) {
        if (!reopened) {
            reopened = true;
            EXPECT_EQ(target->close(), 0);
            setFormat(target, {kSampleS16, 44100, 3});
            EXPECT_EQ(target->open(), 0);
        }
    });
    CTestFrame& frame = makeFrame(4800, 3);
    onDataNeededRun({[&](Rondo::IAudioRender* target) { target->pushFrame(&frame); }});
    startPlaying();
    playUntilStopped(2);
    EXPECT_EQ(playedAfterOpen(2), frame.bytes());
    EXPECT_EQ(script().calls(EngineOp::Write).size(), 2u);
}

// The host gives its last reference up from inside a listener call of open or close: the render
// goes once that call is over, not while it still runs.
struct LastReleaseCase {
    const char* name;
    void (CTestListener::*hookInto)(CTestListener::Hook);
    bool closes;  // open, then close; otherwise open only
};

class LastReleaseFromListenerTest : public HostileHostTest,
                                    public ::testing::WithParamInterface<LastReleaseCase> {};

TEST_P(LastReleaseFromListenerTest, RenderOutlivesTheCallThatReleasedIt) {
    const LastReleaseCase& c = GetParam();
    createRender();
    Rondo::IAudioRender* const held = render;
    render = nullptr;  // the listener's now
    (listener.get()->*c.hookInto)([](Rondo::IAudioRender* target) { target->release(); });
    EXPECT_EQ(held->open(), 0);
    if (c.closes) {
        EXPECT_EQ(held->close(), 0);
    }
    EXPECT_EQ(script().liveEngines(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Listener, LastReleaseFromListenerTest,
    ::testing::Values(LastReleaseCase{"onOpen", &CTestListener::onOpenDo, false},
                      LastReleaseCase{"onClose", &CTestListener::onCloseDo, true}),
    [](const ::testing::TestParamInfo<LastReleaseCase>& param) { return param.param.name; });

// Frames whose sample count changes after the push are played for the count they were pushed
// with: one that had none is dropped, one that later says none is played whole; the frames
// between them all play, and the host is not asked for data while they wait.
TEST_F(HostileHostTest, FramesArePlayedForTheCountTheyWerePushedWith) {
    deviceDrainsEveryWrite();
    std::vector<CTestFrame*> pushed;
    std::vector<uint8_t> expected;
    for (uint8_t index = 0; index < 25; ++index) {
        CTestFrame& frame = makeFrame(4800, index);
        if (index % 5 == 1) {
            frame.sampleCountAnswers({0, 4800});  // none pushed: nothing of it plays
        } else {
            if (index % 5 == 3) {
                frame.sampleCountAnswers({4800, 0});
            }
            append(expected, frame);
        }
        pushed.push_back(&frame);
    }
    onDataNeededRun({[&](Rondo::IAudioRender* target) {
        for (CTestFrame* frame : pushed) {
            EXPECT_EQ(target->pushFrame(frame), 0);
        }
    }});
    startPlaying();
    playUntilStopped(2);
    EXPECT_EQ(playedAfterOpen(1), expected);
    EXPECT_EQ(listener->dataNeeded(), 2);
}

// A frame that goes back into the host's pool at its last release, and the pool is guarded by the
// same path that flushes the render (or, for a host that ends there, that closes it).
class CRecyclingFrame final : public Zentra::IFrame, public CCountedObject<CRecyclingFrame> {
public:
    enum class AtLastRelease { flush, close };

    explicit CRecyclingFrame(Rondo::IAudioRender* render, AtLastRelease call = AtLastRelease::flush)
        : m_render(render), m_call(call) {}

    int32_t addRef() override { return CCountedObject::addRef(); }
    int32_t release() override {
        if (refs() == 1) {
            if (m_call == AtLastRelease::flush) {
                m_render->flush();
            } else {
                closed.store(m_render->close());
            }
        }
        return CCountedObject::release();
    }
    // What the close from the last release returned; -1 before it.
    static inline std::atomic<int32_t> closed{-1};
    int32_t getValue(int32_t key, void* value) override {
        if (key != Zentra::kKeySampleCount) {
            return 6;
        }
        *static_cast<int32_t*>(value) = 3000;
        return 0;
    }
    int32_t setValue(int32_t /*key*/, const void* /*value*/) override { return 6; }
    int32_t lockData(int32_t /*mode*/, uint8_t** /*data*/, int32_t* /*size*/) override { return 1; }
    int32_t unlockData() override { return 0; }

private:
    friend class CCountedObject<CRecyclingFrame>;
    ~CRecyclingFrame() = default;

    Rondo::IAudioRender* m_render;
    const AtLastRelease m_call;
};

TEST_F(HostileHostTest, FrameWhoseLastReleaseFlushesIsReleasedOutsideTheQueueFlags) {
    reliability::CWatchdog watchdog("flush from a frame's last release", reliability::kHangLimit);
    script().setPadding(4410);  // a full device: the task leaves the frame queued
    startPlaying();
    auto* frame = new CRecyclingFrame(render);
    ASSERT_EQ(render->pushFrame(frame), 0);
    frame->release();  // the queue's reference is the last
    EXPECT_EQ(render->flush(), 0);
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
}

TEST_F(HostileHostTest, FrameWhoseLastReleaseClosesDuringAFlushIsReleasedOutsideTheRenderLock) {
    reliability::CWatchdog watchdog("close from a frame's last release in a flush",
                                    reliability::kHangLimit);
    script().setPadding(4410);  // a full device: the task sleeps with the frame queued
    startPlaying();
    CRecyclingFrame::closed.store(-1);
    auto* frame = new CRecyclingFrame(render, CRecyclingFrame::AtLastRelease::close);
    ASSERT_EQ(render->pushFrame(frame), 0);
    frame->release();  // the queue's reference is the last
    // The close stops playback and waits for the task, which needs the render lock to end.
    EXPECT_EQ(render->flush(), 0);
    EXPECT_EQ(CRecyclingFrame::closed.load(), 0);
    EXPECT_FALSE(render->isPlaying());
    EXPECT_EQ(render->close(), kWrongState);
}

// Every call into the host may throw: the render logs which one, treats it as that call's failure
// and goes on.
enum class Thrower { OnOpen, OnDataNeeded, OnClose, CountAtPush, TimestampAtPlay, Lock, Unlock };

struct ThrowCase {
    const char* name;
    Thrower thrower;
    const char* callback;  // as the log names it
    bool frameIsPlayed;
};

class HostThrowsTest : public HostileHostTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(HostThrowsTest, RenderCatchesLogsAndGoesOn) {
    const ThrowCase& c = GetParam();
    CRecordingLogScope log(6);
    deviceDrainsEveryWrite();
    CTestFrame& frame = makeFrame(441, 9);
    const Thrower thrower = c.thrower;
    frame.onCallDo([thrower](FrameCall call, int32_t key) {
        const bool throws = (thrower == Thrower::CountAtPush && call == FrameCall::GetValue &&
                             key == Zentra::kKeySampleCount) ||
                            (thrower == Thrower::TimestampAtPlay && call == FrameCall::GetValue &&
                             key == Zentra::kKeyPosition) ||
                            (thrower == Thrower::Lock && call == FrameCall::LockData) ||
                            (thrower == Thrower::Unlock && call == FrameCall::UnlockData);
        if (throws) {
            throw std::runtime_error("frame");
        }
    });
    const auto throwOnce = [](bool& thrown) {
        if (!std::exchange(thrown, true)) {
            throw std::runtime_error("listener");
        }
    };
    bool openThrown = false;
    bool closeThrown = false;
    bool dataThrown = false;
    createRender();
    if (thrower == Thrower::OnOpen) {
        listener->onOpenDo([&](Rondo::IAudioRender*) { throwOnce(openThrown); });
        EXPECT_EQ(render->open(), kHostCallFailed);
        EXPECT_EQ(render->close(), kWrongState) << "the failed open left the render open";
        EXPECT_EQ(script().count(EngineOp::Close), 1);
    }
    if (thrower == Thrower::OnClose) {
        listener->onCloseDo([&](Rondo::IAudioRender*) { throwOnce(closeThrown); });
    }
    onDataNeededRun({[&](Rondo::IAudioRender*) {
                         if (thrower == Thrower::OnDataNeeded) {
                             throwOnce(dataThrown);
                         }
                     },
                     [&](Rondo::IAudioRender* target) { EXPECT_EQ(target->pushFrame(&frame), 0); },
                     [](Rondo::IAudioRender*) {}});
    startPlaying();
    EXPECT_TRUE(listener->waitForDataNeeded(thrower == Thrower::OnDataNeeded ? 2 : 3));
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    EXPECT_FALSE(render->isPlaying());

    const std::vector<LogRecord> records = log->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().text, std::string("Exception From Host Callback ") + c.callback);
    EXPECT_EQ(records.front().level, 3);
    int32_t named = 0;
    for (const LogRecord& record : records) {
        named += record.text.rfind("Exception From Host Callback ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(named, 1);
    EXPECT_EQ(playedAfterOpen(1) == frame.bytes(), c.frameIsPlayed);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, HostThrowsTest,
    ::testing::Values(
        ThrowCase{"OnOpen", Thrower::OnOpen, "IRenderListener::onOpen", true},
        ThrowCase{"OnDataNeeded", Thrower::OnDataNeeded, "IRenderListener::onDataNeeded", true},
        ThrowCase{"OnClose", Thrower::OnClose, "IRenderListener::onClose", true},
        // No count: played as an empty frame.
        ThrowCase{"CountAtPush", Thrower::CountAtPush, "IFrame::getValue", false},
        // No timestamp: played at the default.
        ThrowCase{"TimestampAtPlay", Thrower::TimestampAtPlay, "IFrame::getValue", true},
        ThrowCase{"Lock", Thrower::Lock, "IFrame::lockData", false},
        ThrowCase{"Unlock", Thrower::Unlock, "IFrame::unlockData", true}),
    [](const ::testing::TestParamInfo<ThrowCase>& param) { return param.param.name; });

}  // namespace
}  // namespace quarn::test
