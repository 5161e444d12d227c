// The render's clock when the device is lost while playing: every write fails and the padding can
// no longer be read, and every stream that a look for a device opens again fails the same way at
// once, while a host keeps reading the clock. It must never go back (beyond one count of the
// clock's millisecond timer). The render on the WASAPI engine and a manual-clock endpoint, in
// simulated time (see virtual_time.h), with the device's loss injected into the platform.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn_platform/core_audio.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "rondo/quarn.h"
#include "support/recording_logger.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/timer/manual_timer.h"
#include "support/virtual_time/virtual_time.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::Endpoint;
namespace Faults = QuarnPlatform::Faults;
namespace vt = quarn::test::virtual_time;
using quarn::test::setValue;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = 480;  // 10 ms
constexpr int64_t kTimerCount = kRate / 1000;

TEST(LostDeviceClockTest, TheClockNeverGoesBackWhileEveryWriteFails) {
    const auto endpoint =
        Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                         QuarnPlatform::ClockMode::manual, QuarnPlatform::makeNullBackEnd());
    QuarnPlatform::installDefaultEndpoint(endpoint);
    quarn::test::CRecordingLogScope log(3);  // the loss is logged; not asserted here
    Rondo::IAudioRender* render = nullptr;
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    ASSERT_EQ(render->open(), 0);
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(vt::settle(1, 10s));
    // Three seconds queued at once, with their timestamps.
    for (int32_t index = 0; index < 300; ++index) {
        auto* frame = quarn::test::CTestFrame::create(kFrameSamples, 4, 1);
        frame->withTimestamp(int64_t{index} * kFrameSamples, {1, kRate});
        ASSERT_EQ(render->pushFrame(frame), 0);
        frame->release();
    }
    std::vector<int64_t> readings;
    bool slept = true;
    for (int ms = 0; slept && ms < 1500; ++ms) {
        if (ms == 500) {
            Faults::set("IAudioClient::GetCurrentPadding", AUDCLNT_E_DEVICE_INVALIDATED);
            Faults::set("IAudioRenderClient::GetBuffer", AUDCLNT_E_DEVICE_INVALIDATED);
        }
        vt::advance(1);
        endpoint->advance(1ms);
        quarn::test::advanceManualTime(1);
        slept = vt::settle(1, 10s);
        readings.push_back(clock->getTime());
    }
    render->setPlaying(false);
    render->close();
    render->release();
    Faults::clearAll();
    QuarnPlatform::installDefaultEndpoint(nullptr);

    ASSERT_TRUE(slept) << "the task kept turning without sleeping";
    // From the second fill on: until then the clock may lead by up to a period, since it runs
    // from the first anchor while the device has yet to begin its first period.
    int64_t largestStepBack = 0;
    for (size_t at = 101; at < readings.size(); ++at) {
        largestStepBack = std::max(largestStepBack, readings[at - 1] - readings[at]);
    }
    EXPECT_LE(largestStepBack, kTimerCount);
    // It went on at the sample rate while the device was lost.
    EXPECT_NEAR(static_cast<double>(readings.back() - readings[499]),
                static_cast<double>(readings.size() - 500) * kTimerCount, 2.0 * kTimerCount);
}

}  // namespace
