// How often the playback task looks at a DirectSound device that has taken nothing of what was
// written: soon while it may still start with a jump (as Wine's holds its cursor still after Play
// and then takes much of the buffer at once), at the normal pace once a buffer's time has gone by
// without a start. On a manual-clock endpoint in simulated time (see virtual_time.h): a device
// that holds still is one whose clock the test does not move.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/timer/manual_timer.h"
#include "support/virtual_time/virtual_time.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::CTestFrame;
using QuarnPlatform::Endpoint;
namespace vt = quarn::test::virtual_time;
using quarn::test::setValue;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = kRate / 100;  // 10 ms, the device period
constexpr int kFrames = 300;                    // 3 s, all queued at the start

class DsStartPaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = false;  // DirectSound
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual,
                                    QuarnPlatform::makeNullBackEnd());
        QuarnPlatform::installDefaultEndpoint(endpoint);
        ASSERT_EQ(createQuarn(&render), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
        ASSERT_EQ(render->open(), 0);
        stream = endpoint->streams().back();
        ASSERT_EQ(render->setPlaying(true), 0);
        ASSERT_TRUE(vt::settle(1, 2s));
        for (int index = 0; index < kFrames; ++index) {
            // Never silent: what the device plays of silence is none of the render's.
            CTestFrame* frame =
                CTestFrame::create(kFrameSamples, 4, static_cast<uint8_t>(index % 200 + 1));
            frame->withTimestamp(int64_t{index} * kFrameSamples, {1, kRate});
            ASSERT_EQ(render->pushFrame(frame), 0);
            frame->release();
        }
        ASSERT_TRUE(vt::settle(1, 2s));
    }
    void TearDown() override {
        if (render != nullptr) {
            render->setPlaying(false);
            render->close();
            render->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // One millisecond of the task's time, and deviceMs of the device's; false when the task
    // stopped sleeping.
    bool step(int64_t deviceMs) {
        vt::advance(1);
        quarn::test::advanceManualTime(1);
        if (deviceMs > 0) {
            endpoint->advance(std::chrono::milliseconds(deviceMs));
        }
        return vt::settle(1, 2s);
    }

    // The task's wake-ups in ms of a device that holds still.
    int64_t wakeUpsWhileHeld(int64_t ms) {
        const int64_t before = vt::wakeUps();
        for (int64_t at = 0; at < ms; ++at) {
            EXPECT_TRUE(step(0)) << "the task kept turning";
        }
        return vt::wakeUps() - before;
    }

    std::shared_ptr<Endpoint> endpoint;
    QuarnPlatform::StreamId stream = 0;
    Rondo::IAudioRender* render = nullptr;
};

// A device that never takes anything: looked at every few milliseconds for the first buffer's
// time (100 ms), then about twice a buffer, as a device that plays at the rate would be.
TEST_F(DsStartPaceTest, ADeviceThatNeverStartsIsLookedAtSoonOnlyForTheFirstBuffer) {
    const int64_t first = wakeUpsWhileHeld(100);
    EXPECT_GE(first, 10) << "the task does not look soon at a device that has not started yet";
    wakeUpsWhileHeld(100);
    const int64_t later = wakeUpsWhileHeld(1000);
    EXPECT_LE(later, 25) << "a device that never starts keeps the task waking in 1 s";
    EXPECT_GE(later, 10);
}

// A device that holds still for 60 ms after its start and then takes the 90 ms it holds at once:
// the task sees it within a few milliseconds and writes on before the device runs dry.
TEST_F(DsStartPaceTest, ADeviceThatStartsWithAJumpWithinTheFirstBufferNeverRunsDry) {
    wakeUpsWhileHeld(60);
    ASSERT_TRUE(step(90));
    for (int64_t at = 0; at < 500; ++at) {
        ASSERT_TRUE(step(1)) << "the task kept turning";
    }
    const QuarnPlatform::RingTruth ring = QuarnPlatform::ringTruth(*endpoint, stream);
    EXPECT_EQ(ring.silentFrames + ring.replayedFrames, 0u)
        << "the device played what the render did not write";
    EXPECT_GE(endpoint->truth(stream).framesPlayed, uint64_t{kRate} / 2);
}

}  // namespace
