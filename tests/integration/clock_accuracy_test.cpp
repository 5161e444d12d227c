// How closely the render's clock names the sample being heard, on devices whose padding counts
// every frame not yet heard and on devices whose padding (and DirectSound's cursors) fall in whole
// periods, as hardware's do, at 10, 20 and 30 ms periods, on both engines. In simulated time (see
// virtual_time.h): the endpoint, the render's clock timer and its waits move together one
// millisecond at a time, a host pushes 10 ms frames on its own schedule, and after every step the
// clock is read beside the endpoint's truth of the frame being played within what the render
// wrote. The platform's performance counter follows the installed endpoint's manual clock, so no
// real time passes between a device's position and its reading: every run is the same to the
// sample each time, in every build.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "support/render_config.h"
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
constexpr double kFramesPerMs = kRate / 1000.0;
constexpr int64_t kPlayMs = 3000;
// The start, while the device begins its first period, is not measured. On a DirectSound device
// whose period is longer than the first frame, the first write starts the ring and the device takes
// a whole period at once: the rest of it plays the silence ahead of the writes, and the frames
// written next are heard that much later than the first frame's start promised.
constexpr int64_t kMeasureFromMs = 100;
// In simulated time the clock names the sample heard to within a few frames.
constexpr double kExactMs = 0.25;

struct ClockCase {
    const char* name;
    bool directSound;
    int periodMs;
    bool periodSteps;
    int wakeMs;         // the host's timer
    int framesPerWake;  // most frames it pushes at once
    int inFlightMs;     // what it keeps pushed and not yet played, by the render's clock
    // How long the Core Audio stream runs before playing starts, which sets where the device's
    // periods begin against the host's timer; 0: a third of a period.
    int openLeadMs = 0;
};

void PrintTo(const ClockCase& clockCase, std::ostream* out) {
    *out << clockCase.name;
}

class ClockAccuracyTest : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override {
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = !GetParam().directSound;
        device.period = std::chrono::milliseconds(GetParam().periodMs);
        device.paddingInPeriods = GetParam().periodSteps;
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual,
                                    QuarnPlatform::makeNullBackEnd());
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }
    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // The frame being played within what the render wrote: the frames the stream supplied less
    // those the device has yet to play, less, on a DirectSound ring, the frames it played that
    // were none of the render's (silence the engine wrote where the device ran dry, or an old
    // lap) but where they took the place of the render's frames written too late for it.
    double heard(StreamId stream) {
        const double supplied = endpoint->truth(stream).heardFrames;
        return QuarnPlatform::ringTruth(*endpoint, stream).writersFrameHeard(supplied);
    }

    std::shared_ptr<Endpoint> endpoint;
    std::unique_ptr<TimerHost> host;  // outlives the render
    Rondo::IAudioRender* render = nullptr;
};

TEST_P(ClockAccuracyTest, TheClockNamesTheSampleHeardAndNeverGoesBack) {
    const ClockCase& param = GetParam();
    host = std::make_unique<TimerHost>(
        TimerHost::Schedule{kRate, param.wakeMs, 0, param.framesPerWake, param.inFlightMs});
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, 2049), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, 3), 0);
    render->setListener(host.get());
    ASSERT_EQ(render->open(), 0);
    // The Core Audio stream runs from the open on: playing starts within a device period.
    endpoint->advance(
        std::chrono::milliseconds(param.openLeadMs != 0 ? param.openLeadMs : param.periodMs / 3));
    const StreamId stream = endpoint->streams().back();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(vt::settle(1, 2s));
    host->tick(*render, 0);
    ASSERT_TRUE(vt::settle(1, 2s));

    int64_t previous = clock->getTime();
    int64_t largestStepBack = 0;
    double squares = 0.0;
    double worst = 0.0;
    int64_t worstAtMs = 0;
    int64_t measured = 0;
    for (int64_t ms = 1; ms <= kPlayMs; ++ms) {
        // The waits' time moves last: a task woken by it finds the device and its clock timer on
        // already, as on a real machine.
        endpoint->advance(1ms);
        quarn::test::advanceManualTime(1);
        vt::advance(1);
        ASSERT_TRUE(vt::settle(1, 2s)) << "the task kept turning at " << ms << " ms";
        host->tick(*render, ms);
        ASSERT_TRUE(vt::settle(1, 2s)) << "the task kept turning at " << ms << " ms";
        const int64_t now = clock->getTime();
        largestStepBack = std::max(largestStepBack, previous - now);
        previous = now;
        if (ms < kMeasureFromMs) {
            continue;
        }
        const double errorMs = (static_cast<double>(now) - heard(stream)) / kFramesPerMs;
        squares += errorMs * errorMs;
        ++measured;
        if (std::abs(errorMs) > std::abs(worst)) {
            worst = errorMs;
            worstAtMs = ms;
        }
    }
    // A DirectSound ring plays the silence written ahead where the device runs dry: no glitch of
    // the endpoint's nor a stale period, but silence among the stream's frames all the same.
    const QuarnPlatform::StreamTruth truth = endpoint->truth(stream);
    const QuarnPlatform::RingTruth ring = QuarnPlatform::ringTruth(*endpoint, stream);
    const uint64_t glitches = truth.glitches + ring.underruns;
    const double silentMs =
        static_cast<double>(truth.silentFrames - truth.leadInFrames + ring.silentFrames +
                            ring.replayedFrames - ring.notWrittenUnheard) /
        kFramesPerMs;
    render->setPlaying(false);
    ASSERT_EQ(render->close(), 0);

    const double rms = std::sqrt(squares / static_cast<double>(measured));
    std::fprintf(stderr,
                 "[ Clock ] %s: rms %.3f ms, worst %+.3f ms at %lld ms, glitches %llu, "
                 "silence among the frames %.0f ms\n",
                 param.name, rms, worst, static_cast<long long>(worstAtMs),
                 static_cast<unsigned long long>(glitches), silentMs);
    EXPECT_EQ(largestStepBack, 0) << "the clock went back";
    EXPECT_LE(std::abs(worst), kExactMs) << "at " << worstAtMs << " ms";
}

constexpr ClockCase kCases[] = {
    // A padding that counts every frame not yet heard.
    {"Counting10Wasapi", false, 10, false, 10, 1, 100},
    {"Counting10DirectSound", true, 10, false, 10, 1, 100},
    {"Counting30Wasapi", false, 30, false, 10, 1, 100},
    {"Counting30DirectSound", true, 30, false, 10, 1, 100},
    // Whole periods, for a host on its own 10 ms timer, one in bursts and one that keeps the
    // device below half a buffer.
    {"Steps10Wasapi", false, 10, true, 10, 1, 100},
    {"Steps10DirectSound", true, 10, true, 10, 1, 100},
    {"Steps20Wasapi", false, 20, true, 10, 1, 100},
    {"Steps20DirectSound", true, 20, true, 10, 1, 100},
    {"Steps30Wasapi", false, 30, true, 10, 1, 100},
    {"Steps30DirectSound", true, 30, true, 10, 1, 100},
    {"Steps10BurstsWasapi", false, 10, true, 40, 4, 100},
    {"Steps10BurstsDirectSound", true, 10, true, 40, 4, 100},
    {"Steps20BurstsWasapi", false, 20, true, 40, 4, 100},
    {"Steps20BurstsDirectSound", true, 20, true, 40, 4, 100},
    {"Steps30BurstsWasapi", false, 30, true, 40, 4, 100},
    {"Steps30BurstsDirectSound", true, 30, true, 40, 4, 100},
    {"Steps10LittleWasapi", false, 10, true, 10, 1, 30},
    {"Steps10LittleDirectSound", true, 10, true, 10, 1, 30},
    {"Steps20LittleWasapi", false, 20, true, 10, 1, 30},
    {"Steps20LittleDirectSound", true, 20, true, 10, 1, 30},
    // That one keeps less than a 30 ms period ahead: the device takes what there is at a period's
    // start and plays silence for the rest of most periods, whichever way its padding counts. The
    // clock stands through that silence and runs on where the device plays the frames written
    // after it; on Core Audio also where the device's periods begin between the host's wakes.
    {"Steps30LittleWasapi", false, 30, true, 10, 1, 30},
    {"Steps30LittleDirectSound", true, 30, true, 10, 1, 30},
    {"Counting30LittleWasapi", false, 30, false, 10, 1, 30},
    {"Counting30LittleDirectSound", true, 30, false, 10, 1, 30},
    // Hosts that keep even less, on devices whose periods begin between the host's wakes.
    {"Steps30LessOffGridWasapi", false, 30, true, 10, 1, 20, 13},
    // Its first silence comes right after 100 ms, before a second start has shown the grid.
    {"Steps30LessEarlyWasapi", false, 30, true, 10, 1, 20, 3},
    {"Counting30LessEarlyWasapi", false, 30, false, 10, 1, 20, 3},
    {"Counting30LessOffGridWasapi", false, 30, false, 10, 1, 20, 13},
    {"Steps30LessDirectSound", true, 30, true, 10, 1, 20},
    {"Counting30LessDirectSound", true, 30, false, 10, 1, 20},
    {"Steps20LeastOffGridWasapi", false, 20, true, 10, 1, 10, 3},
    {"Steps20LeastDirectSound", true, 20, true, 10, 1, 10},
    {"Counting10LeastOffGridWasapi", false, 10, false, 10, 1, 5, 3},
    {"Counting10LeastDirectSound", true, 10, false, 10, 1, 5},
};

INSTANTIATE_TEST_SUITE_P(Devices, ClockAccuracyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase>& clockCase) {
                             return std::string(clockCase.param.name);
                         });

}  // namespace
