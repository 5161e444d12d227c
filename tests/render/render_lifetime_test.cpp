#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "render_fixture.h"

// The render's references and its end, and the calls that the host's listener makes back into
// the render from the playback task's thread.
namespace quarn::test {
namespace {

using LifetimeTest = RenderTest;

size_t indexOf(const std::vector<EngineCall>& calls, EngineOp op) {
    for (size_t index = 0; index < calls.size(); ++index) {
        if (calls[index].op == op) {
            return index;
        }
    }
    return calls.size();
}

// The task's reference is not counted: the host's last release stops playback, waits for the
// task, and destroys the render before it returns, frames and all.
TEST_F(LifetimeTest, LastReleaseWhilePlayingStopsAndDestroys) {
    script().setBufferSize(3000);
    script().setPadding(1200);
    CTestFrame& current = makeFrame(4800);
    CTestFrame& queued = makeFrame(1000);
    CEvent wrote;
    script().onCall([&](const EngineCall& call) {
        if (call.op == EngineOp::Write) {
            wrote.set();
        }
    });
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        target->pushFrame(&current);
        target->pushFrame(&queued);
    });
    startPlaying();
    EXPECT_EQ(render->addRef(), 2);  // the host's two; the loop's is not among them
    EXPECT_EQ(render->release(), 1);
    ASSERT_TRUE(wrote.wait());  // a piece of 1800: the first frame is current, the second queued
    releaseRender();
    EXPECT_EQ(script().liveEngines(), 0);
    EXPECT_EQ(current.refs(), 1);
    EXPECT_EQ(queued.refs(), 1);
    EXPECT_EQ(script().count(EngineOp::Reset), 1);
    EXPECT_EQ(script().count(EngineOp::Close), 0);  // destruction does not close the engine
}

// The listener drops the host's last reference from the task's own thread: the render stops and
// goes once the task has ended.
TEST_F(LifetimeTest, LastReleaseFromTheListenerEndsTheRenderAfterTheTask) {
    createRender();
    Rondo::IAudioRender* const held = render;
    held->addRef();  // the listener's
    CEvent hostReleased;
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        if (hostReleased.wait()) {
            target->release();
        }
    });
    ASSERT_EQ(held->open(), 0);
    ASSERT_EQ(held->setPlaying(true), 0);
    releaseRender();
    hostReleased.set();
    EXPECT_TRUE(eventually([&] { return listener->refs() == 1; }));  // the render's last step
    EXPECT_EQ(script().liveEngines(), 0);
    EXPECT_EQ(script().count(EngineOp::Reset), 1);
}

// The last release races the task's start and end: whichever comes first, the host's last release
// reports 0 and has destroyed the render, on the host's thread, before it returns; everything the
// render held is released once.
TEST_F(LifetimeTest, LastReleaseRacingTheTaskBalancesEveryReference) {
    CTestFrame& frame = makeFrame(100);
    for (int round = 0; round < 200; ++round) {
        createRender();
        ASSERT_EQ(render->open(), 0);
        ASSERT_EQ(render->setPlaying(true), 0);
        render->pushFrame(&frame);
        if (round % 2 == 0) {
            render->setPlaying(false);
        }
        Rondo::IAudioRender* const released = render;
        render = nullptr;
        ASSERT_EQ(released->release(), 0) << round;
        ASSERT_EQ(script().liveEngines(), 0) << round;
        ASSERT_EQ(listener->refs(), 1) << round;
        ASSERT_EQ(frame.refs(), 1) << round;
    }
}

TEST_F(LifetimeTest, CloseFromInsideOnDataNeededEndsThePlayback) {
    int32_t closed = -1;
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        listener->onDataNeededDo(nullptr);
        closed = target->close();
    });
    startPlaying();
    ASSERT_TRUE(listener->waitForDataNeeded(1));
    EXPECT_EQ(render->close(), 13);  // already closed; waits for the task all the same
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(listener->closes(), 1);
    EXPECT_FALSE(render->isPlaying());
    // Nothing reaches the engine after its close: no pause of a closed engine either.
    const std::vector<EngineCall> calls = script().calls();
    ASSERT_EQ(indexOf(calls, EngineOp::Close), calls.size() - 1);

    // And the render plays again.
    listener->onDataNeededDo([](Rondo::IAudioRender* target) { target->setPlaying(false); });
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    EXPECT_TRUE(listener->waitForDataNeeded(2));
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(script().count(EngineOp::Reset), 1);
}

TEST_F(LifetimeTest, CloseRightAfterAStopWaitsForTheTaskToPauseTheEngine) {
    CGate gate;
    listener->onDataNeededDo([&](Rondo::IAudioRender*) { gate.pass(); });
    startPlaying();
    ASSERT_TRUE(gate.waitArrived());
    render->setPlaying(false);
    gate.open();
    EXPECT_EQ(render->close(), 0);
    const std::vector<EngineCall> calls = script().calls();
    EXPECT_LT(indexOf(calls, EngineOp::Reset), indexOf(calls, EngineOp::Close));
}

// Replacing the listener from inside its own call: the task holds a reference across the call.
TEST_F(LifetimeTest, ListenerReplacedDuringItsCallLivesUntilTheCallReturns) {
    createRender();
    CTestListener* const first = CTestListener::create();
    RefPtr<CTestListener> second(CTestListener::create());
    ASSERT_EQ(render->setListener(first), 0);
    first->release();  // now only the render holds it
    int32_t refsAfterReplacing = 0;
    first->onDataNeededDo([&](Rondo::IAudioRender* target) {
        target->setListener(second.get());
        refsAfterReplacing = first->refs();
    });
    second->onDataNeededDo([](Rondo::IAudioRender* target) { target->setPlaying(false); });
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(second->waitForDataNeeded(1));
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(refsAfterReplacing, 1);      // the task's
    EXPECT_EQ(CTestListener::alive(), 2);  // the fixture's and the second: the first is gone
    EXPECT_EQ(second->refs(), 2);
    releaseRender();
    EXPECT_EQ(second->refs(), 1);
}

// What the listener does on the task's thread while the host's last release, on the host's
// thread, destroys the render: calls that take a reference on the render and drop it.
enum class ListenerTakes { Config, Close };

struct DuringReleaseCase {
    const char* name;
    ListenerTakes takes;
};

void PrintTo(const DuringReleaseCase& param, std::ostream* out) {
    *out << param.name;
}

// Once the last release has begun destroying the render (it stops playback first), the
// listener's step.
void takeAndDropAReference(Rondo::IAudioRender* target, ListenerTakes takes) {
    if (!eventually([&] { return !target->isPlaying(); })) {
        return;
    }
    if (takes == ListenerTakes::Config) {
        Zentra::IConfig* config = nullptr;
        EXPECT_EQ(target->getConfig(&config), 0);
        config->release();
    } else {
        EXPECT_EQ(target->close(), 0);
    }
}

class LastReleaseDuringAListenerCallTest : public RenderTest,
                                           public testing::WithParamInterface<DuringReleaseCase> {};

// The count goes from 0 to 1 and back to 0 on the task's thread: the render is destroyed once, on
// the host's thread, by its release, which reports 0 and returns with everything the render held
// given back.
TEST_P(LastReleaseDuringAListenerCallTest, DestroysTheRenderOnce) {
    CEvent inside;
    CEvent stepped;
    const ListenerTakes takes = GetParam().takes;
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        if (!inside.isSet()) {
            inside.set();
            takeAndDropAReference(target, takes);
            stepped.set();
        }
    });
    startPlaying();
    ASSERT_TRUE(inside.wait());
    Rondo::IAudioRender* const released = render;
    render = nullptr;
    EXPECT_EQ(released->release(), 0);
    EXPECT_TRUE(stepped.isSet());
    EXPECT_EQ(listener->refs(), 1);
    // The render let go of its listener in its destruction, here.
    EXPECT_EQ(listener->releasedOn(), std::this_thread::get_id());
    EXPECT_EQ(script().liveEngines(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, LastReleaseDuringAListenerCallTest,
                         testing::Values(DuringReleaseCase{"GetConfig", ListenerTakes::Config},
                                         DuringReleaseCase{"Close", ListenerTakes::Close}),
                         [](const ::testing::TestParamInfo<DuringReleaseCase>& param) {
                             return std::string(param.param.name);
                         });

// 64 playing renders, each of whose listeners takes and drops a reference on its render while 64
// host threads drop their last references at once: each render goes once, on its host's thread.
TEST_F(LifetimeTest, ManyRendersReleasedAtOnceGoOnceEach) {
    constexpr int kRenders = 64;
    std::vector<Rondo::IAudioRender*> renders;
    std::atomic<int> stepped{0};
    listener->onDataNeededDo([&](Rondo::IAudioRender* target) {
        takeAndDropAReference(target, ListenerTakes::Config);
        ++stepped;
    });
    for (int index = 0; index < kRenders; ++index) {
        createRender();
        ASSERT_EQ(render->open(), 0);
        ASSERT_EQ(render->setPlaying(true), 0);
        renders.push_back(render);
        render = nullptr;
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> hosts;
    for (Rondo::IAudioRender* held : renders) {
        hosts.emplace_back([&ready, held] {
            ++ready;
            while (ready.load() < kRenders) {
                std::this_thread::yield();
            }
            EXPECT_EQ(held->release(), 0);
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    EXPECT_EQ(script().liveEngines(), 0);
    EXPECT_EQ(listener->refs(), 1);
    EXPECT_GT(stepped.load(), 0);
}

}  // namespace
}  // namespace quarn::test
