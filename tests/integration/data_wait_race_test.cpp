// A push that comes while the playback task is on its way into its wait for data, after its last
// look at the queue: the task must not sleep the whole wait with the frame queued. The render on
// the WASAPI engine and a manual-clock endpoint, in simulated time (see virtual_time.h); the task
// is held at that exact point by its own "Waiting Samples" line, which it writes between its look
// at the queue and its wait.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/timer/manual_timer.h"
#include "support/virtual_time/virtual_time.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::Endpoint;
namespace vt = quarn::test::virtual_time;
using quarn::test::setValue;

// Standard output that, once armed, holds the thread that ends the first line: it says so and
// waits (a bounded time, since a push that waits for that thread cannot say it is done) until the
// test has pushed.
class HoldingOutput final : public std::streambuf {
public:
    void arm() {
        std::lock_guard lock(m_guard);
        m_armed = true;
    }
    bool waitHeld() {
        std::unique_lock lock(m_guard);
        return m_changed.wait_for(lock, 10s, [this] { return m_held; });
    }
    void pushed() {
        std::lock_guard lock(m_guard);
        m_pushed = true;
        m_changed.notify_all();
    }
    std::string text() {
        std::lock_guard lock(m_guard);
        return m_text;
    }

protected:
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            std::lock_guard lock(m_guard);
            m_text.push_back(static_cast<char>(c));
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        std::unique_lock lock(m_guard);
        if (m_armed && !m_held) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, 300ms, [this] { return m_pushed; });
        }
        return 0;
    }

private:
    std::mutex m_guard;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_armed = false;
    bool m_held = false;
    bool m_pushed = false;
};

class CountingListener final : public IRenderListener {
public:
    int32_t addRef() override { return 2; }
    int32_t release() override { return 1; }
    int32_t onOpen(Rondo::IAudioRender*) override { return 0; }
    int32_t onClose(Rondo::IAudioRender*) override { return 0; }
    int32_t onDataNeeded(Rondo::IAudioRender*) override {
        ++calls;
        return 0;
    }
    std::atomic<int32_t> calls{0};
};

TEST(DataWaitRaceTest, APushAfterTheTasksLastLookAtTheQueueWakesItsWait) {
    auto capture = std::make_shared<QuarnPlatform::CaptureBackEnd>();
    const auto endpoint = Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                                           QuarnPlatform::ClockMode::manual, capture);
    QuarnPlatform::installDefaultEndpoint(endpoint);
    CountingListener listener;
    Rondo::IAudioRender* render = nullptr;
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, 48000), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    render->setListener(&listener);
    ASSERT_EQ(render->open(), 0);
    const QuarnPlatform::StreamId stream = endpoint->streams().back();

    HoldingOutput output;
    std::streambuf* const standard = std::cout.rdbuf(&output);
    output.arm();
    // The first turn finds nothing queued: it asks, looks at the queue and writes its line.
    ASSERT_EQ(render->setPlaying(true), 0);
    const bool held = output.waitHeld();
    auto* frame = quarn::test::CTestFrame::create(480, 4, 1);
    const int32_t pushed = held ? render->pushFrame(frame) : -1;
    output.pushed();
    frame->release();
    const bool settled = vt::settle(1, 10s);
    // Without simulated time passing, the task took the frame and asked for more.
    const int32_t callsAtOnce = listener.calls.load();
    bool ran = settled;
    for (int ms = 0; ran && ms < 20; ++ms) {
        vt::advance(1);
        endpoint->advance(1ms);
        quarn::test::advanceManualTime(1);
        ran = vt::settle(1, 10s);
    }
    const uint64_t played = endpoint->truth(stream).framesPlayed;
    render->setPlaying(false);
    EXPECT_EQ(render->close(), 0);
    std::cout.rdbuf(standard);
    render->release();
    QuarnPlatform::installDefaultEndpoint(nullptr);

    ASSERT_TRUE(held) << "the task never wrote its line";
    EXPECT_EQ(pushed, 0);
    ASSERT_TRUE(settled && ran) << "the task did not go back to sleep";
    EXPECT_EQ(callsAtOnce, 2) << output.text();
    // Played within the first periods, not after the wait for data ran out at 100 ms.
    EXPECT_EQ(played, 480u);
}

}  // namespace
