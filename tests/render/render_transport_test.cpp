/*
 * Drives the render through its public calls and checks three things after each one: the result
 * code, what the scripted engine was asked to do, and what the listener was told. Most tests run
 * on the test's thread alone; the two that play with frames or a gate also have to reckon with the
 * playback task running beside them. Ownership is checked through reference counts, where 1 means
 * that only the test still holds the object.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "render/arender.h"
#include "render_fixture.h"
#include "support/test_clock.h"

// Opening, closing, starting and stopping; the listener, the external clock and the volume.
namespace quarn::test {
namespace {

using TransportTest = RenderTest;

TEST_F(TransportTest, OpenTellsTheListenerAndRefusesASecondOpen) {
    openRender();
    EXPECT_EQ(listener->opens(), 1);
    EXPECT_EQ(listener->lastRender(), render);
    // 13 answers a call that the render's state does not allow: here a second open, elsewhere a
    // close while closed. It never reaches the engine or the listener, so both counts stay at 1.
    EXPECT_EQ(render->open(), 13);
    EXPECT_EQ(script().count(EngineOp::Open), 1);
    EXPECT_EQ(listener->opens(), 1);
}

TEST_F(TransportTest, RefusedOpenLeavesTheRenderClosed) {
    createRender();
    script().setOpenResult(6);
    // The engine's own code comes back unchanged. The refused open must leave nothing half open:
    // close still answers 13, and a later open succeeds.
    EXPECT_EQ(render->open(), 6);
    EXPECT_EQ(listener->opens(), 0);
    EXPECT_EQ(render->close(), 13);
    script().setOpenResult(0);
    EXPECT_EQ(render->open(), 0);
}

TEST_F(TransportTest, CloseReturnsTheEngineResultAndClosesAllTheSame) {
    createRender();
    EXPECT_EQ(render->close(), 13);  // never opened
    ASSERT_EQ(render->open(), 0);
    script().setCloseResult(1);
    EXPECT_EQ(render->close(), 1);
    // The listener hears of a close only when the engine's close succeeds, yet the render is
    // closed either way, as the 13 on the next close shows.
    EXPECT_EQ(listener->closes(), 0);
    EXPECT_EQ(render->close(), 13);
    EXPECT_EQ(position(), -1);  // flushed
    script().setCloseResult(0);
    ASSERT_EQ(render->open(), 0);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(listener->closes(), 1);
    // Four closes were called, but the two answered with 13 never reached the engine.
    EXPECT_EQ(script().count(EngineOp::Close), 2);
}

TEST_F(TransportTest, SetPlayingOutsideItsStatesDoesNothing) {
    createRender();
    EXPECT_EQ(render->setPlaying(true), 0);  // closed
    EXPECT_FALSE(render->isPlaying());
    ASSERT_EQ(render->open(), 0);
    EXPECT_EQ(render->setPlaying(false), 0);  // open, not playing: no flush
    // A flush would have left -1 here.
    EXPECT_EQ(position(), 0);
    EXPECT_FALSE(dynamic_cast<Rondo::ISyncClock*>(render)->isRunning());
}

TEST_F(TransportTest, FramesAreRefusedUnlessPlaying) {
    createRender();
    CTestFrame& frame = makeFrame(100);
    EXPECT_EQ(render->pushFrame(&frame), 6);
    ASSERT_EQ(render->open(), 0);
    EXPECT_EQ(render->pushFrame(&frame), 6);
    // A refused push must not keep a reference, or the frame would never be freed.
    EXPECT_EQ(frame.refs(), 1);
    // The null check comes before the state check: this render is open but not playing, which
    // would otherwise give 6.
    EXPECT_EQ(render->pushFrame(nullptr), 2);
}

TEST_F(TransportTest, StoppingDropsEveryPushedFrame) {
    // A full device buffer: the task sleeps and writes nothing, so the frames stay queued.
    script().setPadding(4410);
    startPlaying();
    EXPECT_TRUE(render->isPlaying());
    EXPECT_TRUE(dynamic_cast<Rondo::ISyncClock*>(render)->isRunning());
    CTestFrame& a = makeFrame(3000);
    CTestFrame& b = makeFrame(3000);
    ASSERT_EQ(render->pushFrame(&a), 0);
    ASSERT_EQ(render->pushFrame(&b), 0);
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_FALSE(render->isPlaying());
    // The counts are read as soon as setPlaying has returned, with no wait for the task, so the
    // frames must be let go by then.
    EXPECT_EQ(a.refs(), 1);
    EXPECT_EQ(b.refs(), 1);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(script().count(EngineOp::Write), 0);
    // The stop's flush and the ending task's freeze of the clock race for the render lock: the
    // position is the flush's -1 or the frozen clock's value, whichever came last.
    const int64_t frozen = dynamic_cast<Rondo::ISyncClock*>(render)->getTime();
    EXPECT_TRUE(position() == -1 || position() == frozen) << position();
}

TEST_F(TransportTest, AStopAndStartTheTaskDidNotSeeEndItsRunAndPauseTheEngine) {
    CGate gate;
    listener->onDataNeededDo([&](Rondo::IAudioRender*) { gate.pass(); });
    startPlaying();
    ASSERT_TRUE(gate.waitArrived());  // the task is inside onDataNeeded
    // Both calls have to return while the task is held in the callback. If setPlaying waited for
    // the task, or the callback ran under a lock that setPlaying needs, the test would hang here.
    // When the gate opens, the render is already playing again, so that state alone cannot tell
    // the task that a stop came between.
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_EQ(render->setPlaying(true), 0);
    gate.open();
    // The first run ends and pauses the engine, as after any stop; the second one plays on.
    EXPECT_TRUE(script().waitUntil([](const std::vector<EngineCall>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const EngineCall& call) {
                   return call.op == EngineOp::Reset;
               }) == 1;
    }));
    // The first request is the one held at the gate; the second shows that the restarted run asks
    // for data again.
    EXPECT_TRUE(listener->waitForDataNeeded(2));
    EXPECT_TRUE(render->isPlaying());
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    // One pause for each run: the one cut short by the restart, and the one ended by the last
    // stop.
    EXPECT_EQ(script().count(EngineOp::Reset), 2);
}

TEST_F(TransportTest, FlushWorksInEveryState) {
    createRender();
    EXPECT_EQ(render->flush(), 0);
    EXPECT_EQ(position(), -1);
}

TEST_F(TransportTest, ListenerIsReplacedButNeverCleared) {
    createRender();
    EXPECT_EQ(listener->refs(), 2);  // the render holds one
    EXPECT_EQ(render->setListener(nullptr), 2);
    RefPtr<CTestListener> second(CTestListener::create());
    ASSERT_EQ(render->setListener(second.get()), 0);
    EXPECT_EQ(listener->refs(), 1);
    EXPECT_EQ(second->refs(), 2);
    ASSERT_EQ(render->open(), 0);
    EXPECT_EQ(second->opens(), 1);
    EXPECT_EQ(listener->opens(), 0);
    releaseRender();
    EXPECT_EQ(second->refs(), 1);
}

TEST_F(TransportTest, ExternalClockIsHeldHandedOutAndDetached) {
    createRender();
    auto* const self = dynamic_cast<CAudioRender*>(render);
    ASSERT_NE(self, nullptr);
    RefPtr<CTestClock> first(CTestClock::create(5));
    RefPtr<CTestClock> second(CTestClock::create(6));
    EXPECT_EQ(render->setClock(first.get()), 0);
    EXPECT_EQ(first->refs(), 2);
    EXPECT_EQ(render->setClock(second.get()), 0);
    EXPECT_EQ(first->refs(), 1);

    Rondo::ISyncClock* out = nullptr;
    EXPECT_EQ(self->getClock(&out), 0);
    EXPECT_EQ(out, second.get());
    // The test's reference, the render's, and the one getClock adds for its caller, who has to
    // release it.
    EXPECT_EQ(second->refs(), 3);
    out->release();
    EXPECT_EQ(self->getClock(nullptr), 1);

    EXPECT_EQ(render->setClock(nullptr), 0);
    EXPECT_EQ(second->refs(), 1);
    // Having no clock is not an error. The pointer still holds the old clock's address before this
    // call, so the null below proves that getClock wrote it.
    EXPECT_EQ(self->getClock(&out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TransportTest, DestructionReleasesTheExternalClock) {
    createRender();
    RefPtr<CTestClock> clock(CTestClock::create(5));
    render->setClock(clock.get());
    releaseRender();
    EXPECT_EQ(clock->refs(), 1);
}

TEST_F(TransportTest, VolumeOutsideTheRangeOrNotANumberIsRefused) {
    createRender();
    // NaN compares false with everything, so a check for "below 0 or above 1" would let it
    // through; the range has to be tested from the inside.
    for (const float volume : {1.5f, -0.1f, std::nanf(""), INFINITY}) {
        EXPECT_EQ(render->setVolume(volume), 2) << volume;
    }
    EXPECT_EQ(script().count(EngineOp::SetVolume), 0);
    // Both ends of the range are allowed. The last value is neither an end nor the engine's
    // initial 1.0, so getVolume can only return it if it was stored.
    for (const float volume : {0.0f, 1.0f, 0.25f}) {
        EXPECT_EQ(render->setVolume(volume), 0) << volume;
    }
    const std::vector<EngineCall> calls = script().calls(EngineOp::SetVolume);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].volume, 0.0f);
    EXPECT_EQ(calls[1].volume, 1.0f);
    EXPECT_EQ(render->getVolume(), 0.25f);
}

TEST_F(TransportTest, MuteIsTheEngines) {
    createRender();
    EXPECT_FALSE(render->getMute());
    EXPECT_EQ(render->setMute(true), 0);
    EXPECT_TRUE(render->getMute());
    const std::vector<EngineCall> calls = script().calls(EngineOp::SetMute);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].mute);
}

}  // namespace
}  // namespace quarn::test
