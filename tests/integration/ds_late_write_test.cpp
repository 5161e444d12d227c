// The render's clock on DirectSound when the playback task is held up between its cursor read and
// its write, just before a period of the device begins, on a device that the host runs dry:
// - held where the bytes land (QuarnPlatform::holdUnlocks), the device takes its next period
//   while the frames being written are on their way. Where the ring held less than a period past
//   the device's write cursor, the frames' place is in that period: the device plays what the
//   ring held there (the silence kept ahead of the writes), those frames are lost, and the frames
//   written after them play at their places. Where the device had run dry (the host paused), the
//   frames go a period further on, out of its reach: none is lost;
// - held before the write (the host's frame takes a while to lock), the write finds that the
//   device took a period that ran dry, and the frames go after the silence that it plays.
// The clock still names the place being heard within what the render wrote, on time, and never
// goes back. In simulated time (see virtual_time.h); the hold is a millisecond of the device's at
// chosen writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/timer/manual_timer.h"
#include "support/timer_host.h"
#include "support/virtual_time/virtual_time.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::Endpoint;
using QuarnPlatform::StreamId;
namespace vt = quarn::test::virtual_time;
using quarn::test::setValue;
using quarn::test::TimerHost;

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = kRate / 100;  // 10 ms
constexpr double kFramesPerMs = kRate / 1000.0;
constexpr int kPeriodMs = 30;
constexpr int64_t kPlayMs = 2000;
constexpr int64_t kMeasureFromMs = 100;
constexpr double kExactMs = 0.25;  // as the clock accuracy test's
// The host wakes a millisecond before each 10 ms; every third wake falls just before one of the
// device's periods begins (its periods begin with the stream, at the first write).
constexpr int64_t kWakePhaseMs = 9;
constexpr int64_t kHeldAtMs[] = {509, 1019, 1529};
constexpr int32_t kInFlightMs = 30;
// A host that pauses stops its timer this long before each held write: the device runs dry.
constexpr int64_t kPauseMs = 100;

// Where the held write waits.
enum class Hold { whereTheBytesLand, beforeTheWrite };

struct LateCase {
    const char* name;
    bool periodSteps;
    Hold hold;
    bool hostPauses;  // before each held write
};

bool pausedAt(int64_t ms) {
    return std::any_of(std::begin(kHeldAtMs), std::end(kHeldAtMs),
                       [ms](int64_t held) { return ms >= held - kPauseMs && ms < held; });
}

void PrintTo(const LateCase& lateCase, std::ostream* out) {
    *out << lateCase.name;
}

// A host on its own timer keeping about 30 ms in flight by the render's clock: less than the
// device's period, so that the device takes what there is at each period's start.
constexpr TimerHost::Schedule kLittleHost{kRate, 10, kWakePhaseMs, 1, kInFlightMs};

class DsLateWriteTest : public ::testing::TestWithParam<LateCase> {
protected:
    void SetUp() override {
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = false;  // DirectSound
        device.period = std::chrono::milliseconds(kPeriodMs);
        device.paddingInPeriods = GetParam().periodSteps;
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual,
                                    QuarnPlatform::makeNullBackEnd());
        QuarnPlatform::installDefaultEndpoint(endpoint);
        if (GetParam().hold == Hold::whereTheBytesLand) {
            QuarnPlatform::holdUnlocks(*endpoint, [this] { holdIfAsked(); });
        } else {
            host.eachFrame([this](quarn::test::CTestFrame& frame) {
                frame.onCallDo([this](quarn::test::FrameCall call, int32_t) {
                    if (call == quarn::test::FrameCall::LockData) {
                        holdIfAsked();
                    }
                });
            });
        }
    }
    // The millisecond that a held write lets pass, for the device, the clock timer and the waits
    // alike.
    void holdIfAsked() {
        if (holdNext.exchange(false)) {
            const DWORD takenTo = QuarnPlatform::ringTruth(*endpoint, stream).playCursor;
            endpoint->advance(1ms);
            quarn::test::advanceManualTime(1);
            vt::advance(1);
            // The ring's read cursor moves only when the device takes a period.
            if (QuarnPlatform::ringTruth(*endpoint, stream).playCursor != takenTo) {
                ++heldThroughATake;
            }
            held = true;
        }
    }
    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        QuarnPlatform::holdUnlocks(*endpoint, {});
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    double heard() {
        const double supplied = endpoint->truth(stream).heardFrames;
        return QuarnPlatform::ringTruth(*endpoint, stream).writersFrameHeard(supplied);
    }

    std::shared_ptr<Endpoint> endpoint;
    std::atomic<bool> holdNext{false};
    std::atomic<bool> held{false};
    std::atomic<int> heldThroughATake{0};
    StreamId stream = 0;
    TimerHost host{kLittleHost};  // outlives the render
    Rondo::IAudioRender* render = nullptr;
};

TEST_P(DsLateWriteTest, TheClockNamesThePlaceHeardThroughAWriteHeldUpJustBeforeAPeriod) {
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    render->setListener(&host);
    ASSERT_EQ(render->open(), 0);
    stream = endpoint->streams().back();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(vt::settle(1, 2s));
    host.tick(*render, 0);
    ASSERT_TRUE(vt::settle(1, 2s));

    int64_t previous = clock->getTime();
    int64_t largestStepBack = 0;
    double worst = 0.0;
    int64_t worstAtMs = 0;
    int holds = 0;
    for (int64_t ms = 1; ms <= kPlayMs; ++ms) {
        // A held write let this millisecond pass already.
        if (held.exchange(false)) {
            ++holds;
        } else {
            endpoint->advance(1ms);
            quarn::test::advanceManualTime(1);
            vt::advance(1);
        }
        ASSERT_TRUE(vt::settle(1, 2s)) << "the task kept turning at " << ms << " ms";
        holdNext = std::find(std::begin(kHeldAtMs), std::end(kHeldAtMs), ms) != std::end(kHeldAtMs);
        if (!GetParam().hostPauses || !pausedAt(ms)) {
            host.tick(*render, ms);
        }
        ASSERT_TRUE(vt::settle(1, 2s)) << "the task kept turning at " << ms << " ms";
        ASSERT_FALSE(holdNext.exchange(false)) << "nothing was written at " << ms << " ms";
        const int64_t now = clock->getTime();
        largestStepBack = std::max(largestStepBack, previous - now);
        previous = now;
        if (ms < kMeasureFromMs) {
            continue;
        }
        const double errorMs = (static_cast<double>(now) - heard()) / kFramesPerMs;
        if (std::abs(errorMs) > std::abs(worst)) {
            worst = errorMs;
            worstAtMs = ms;
        }
    }
    const QuarnPlatform::RingTruth ring = QuarnPlatform::ringTruth(*endpoint, stream);
    render->setPlaying(false);
    ASSERT_EQ(render->close(), 0);

    std::fprintf(stderr, "[ Clock ] %s: worst %+.3f ms at %lld ms, late frames %llu\n",
                 GetParam().name, worst, static_cast<long long>(worstAtMs),
                 static_cast<unsigned long long>(ring.lateFrames));
    EXPECT_EQ(holds, static_cast<int>(std::size(kHeldAtMs)));
    EXPECT_EQ(heldThroughATake.load(), static_cast<int>(std::size(kHeldAtMs)))
        << "a hold did not last until the device's next period";
    if (GetParam().hold == Hold::whereTheBytesLand && !GetParam().hostPauses) {
        // Each held write lost its frame: the ring held less than a period past the write
        // cursor, the frame's place was in the device's next period, and the device took it just
        // before the frame landed.
        EXPECT_EQ(ring.lateFrames, std::size(kHeldAtMs) * kFrameSamples);
    } else {
        // Nothing written landed where the device had been already: no frame was lost.
        EXPECT_EQ(ring.lateFrames, 0u);
        EXPECT_EQ(ring.replayedFrames, 0u);
    }
    EXPECT_EQ(largestStepBack, 0) << "the clock went back";
    EXPECT_LE(std::abs(worst), kExactMs) << "at " << worstAtMs << " ms";
}

constexpr LateCase kCases[] = {
    {"WholePeriods", true, Hold::whereTheBytesLand, false},
    {"Counting", false, Hold::whereTheBytesLand, false},
    {"WholePeriodsHeldBeforeTheWrite", true, Hold::beforeTheWrite, false},
    {"CountingHeldBeforeTheWrite", false, Hold::beforeTheWrite, false},
    {"WholePeriodsRunDry", true, Hold::whereTheBytesLand, true},
    {"CountingRunDry", false, Hold::whereTheBytesLand, true},
};

INSTANTIATE_TEST_SUITE_P(Devices, DsLateWriteTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LateCase>& lateCase) {
                             return std::string(lateCase.param.name);
                         });

}  // namespace
