// Transport calls that race on two host threads must not reach the engine at the same time: the
// engines take no lock of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rondo/quarn.h"
#include "support/engine/test_engine.h"

namespace {

using quarn::test::CEngineScript;
using quarn::test::EngineCall;
using quarn::test::EngineOp;

// How long a close holds the engine for an open on another thread to run into it. It only gives
// the fault its chance; nothing is measured.
constexpr std::chrono::milliseconds kWindow{200};

TEST(TransportRaceTest, AnOpenOnAnotherThreadWaitsUntilCloseHasClosedTheEngine) {
    CEngineScript& script = CEngineScript::instance();
    script.reset();
    Rondo::IAudioRender* render = nullptr;
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(render->open(), 0);

    std::mutex guard;
    std::condition_variable changed;
    bool closing = false;
    bool openedDuringClose = false;
    std::thread opener;
    script.onCall([&](const EngineCall& call) {
        std::unique_lock<std::mutex> lock(guard);
        if (call.op == EngineOp::Open && closing) {
            openedDuringClose = true;
            changed.notify_all();
        }
        if (call.op == EngineOp::Close) {
            // Inside the engine's close: the render is closed already, the engine not yet.
            closing = true;
            opener = std::thread([render] { EXPECT_EQ(render->open(), 0); });
            changed.wait_for(lock, kWindow, [&] { return openedDuringClose; });
            closing = false;
        }
    });

    EXPECT_EQ(render->close(), 0);
    opener.join();
    script.onCall(nullptr);
    EXPECT_FALSE(openedDuringClose) << "the engine was opened while it was being closed";
    // The later open holds: the render is open on an open engine, and closes.
    EXPECT_EQ(script.calls().back().op, EngineOp::Open);
    EXPECT_EQ(render->close(), 0);
    EXPECT_EQ(render->release(), 0);
    EXPECT_EQ(script.liveEngines(), 0);
    script.reset();
}

}  // namespace
