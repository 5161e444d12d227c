// The DirectSound path from a standing start: the device takes its first period the moment the
// first write starts it, so its play cursor meets the write position at once. Frames that follow
// in the same fill must still be written and played, not refused as if the buffer were full.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "reliability/watchdog.h"
#include "rondo/quarn.h"
#include "support/recording_logger.h"
#include "support/test_frame.h"
#include "support/test_listener.h"

namespace {

using quarn::test::CTestFrame;
using quarn::test::CTestListener;
using QuarnPlatform::Endpoint;

constexpr int32_t kFrames = 10;
constexpr int32_t kPeriodSamples = 441;  // 10 ms at 44100 Hz, the device period
constexpr int32_t kFrameBytes = 4;       // the DirectSound default: 16-bit stereo

TEST(DsStartTest, FramesOfOnePeriodAfterAStartAreAllPlayed) {
    quarn::reliability::CWatchdog watchdog("DirectSound start", quarn::reliability::kHangLimit);
    QuarnPlatform::Faults::clearAll();
    quarn::test::CRecordingLogScope log(6);
    QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
    device.hasEnumerator = false;
    auto capture = std::make_shared<QuarnPlatform::CaptureBackEnd>();
    const std::shared_ptr<Endpoint> endpoint =
        Endpoint::create(device, QuarnPlatform::ClockMode::manual, capture);
    QuarnPlatform::installDefaultEndpoint(endpoint);

    std::vector<CTestFrame*> frames;
    std::vector<uint8_t> pushed;
    for (int32_t index = 0; index < kFrames; ++index) {
        frames.push_back(
            CTestFrame::create(kPeriodSamples, kFrameBytes, static_cast<uint8_t>(index * 37 + 1)));
        pushed.insert(pushed.end(), frames.back()->bytes().begin(), frames.back()->bytes().end());
    }
    // The host queues all of it when first asked, so the task writes it in one fill.
    // (The listener calls a copy of its hook: the flag lives outside.)
    CTestListener* listener = CTestListener::create();
    std::atomic<bool> queued{false};
    listener->onDataNeededDo([&frames, &queued](Rondo::IAudioRender* render) {
        if (!queued.exchange(true)) {
            for (CTestFrame* frame : frames) {
                EXPECT_EQ(render->pushFrame(frame), 0);
            }
        }
    });

    Rondo::IAudioRender* render = nullptr;
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(render->setListener(listener), 0);
    ASSERT_EQ(render->open(), 0);
    const QuarnPlatform::StreamId stream = endpoint->streams().back();
    ASSERT_EQ(render->setPlaying(true), 0);
    // Until the task has handed every frame to the engine and dropped it.
    while (frames.back()->locks() == 0 || frames.back()->refs() != 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Nine more periods: the device plays the ten that were written, and nothing else.
    for (int32_t period = 1; period < kFrames; ++period) {
        endpoint->advance(std::chrono::milliseconds(10));
    }
    const QuarnPlatform::RingTruth ring = QuarnPlatform::ringTruth(*endpoint, stream);

    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
    EXPECT_EQ(render->release(), 0);
    QuarnPlatform::installDefaultEndpoint(nullptr);

    for (const std::string& text : log->texts()) {
        EXPECT_EQ(text.find("Error While Playing Samples"), std::string::npos) << text;
    }
    EXPECT_EQ(ring.staleFrames, 0u) << "the device played frames that were never written";
    const std::vector<uint8_t> played = capture->captured(stream);
    ASSERT_GE(played.size(), pushed.size());
    EXPECT_EQ(std::memcmp(played.data(), pushed.data(), pushed.size()), 0);
    for (CTestFrame* frame : frames) {
        EXPECT_EQ(frame->refs(), 1);
        frame->release();
    }
    EXPECT_EQ(listener->refs(), 1);
    listener->release();
}

}  // namespace
