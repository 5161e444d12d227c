// Hosts of every pattern on the private server, both engines, on a sink that rewinds and one that
// does not: the first pushed frame is heard soon after playback starts, the render's clock never
// goes back and names the frame heard at the monitor, and what was pushed is heard in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "heard_frames.h"
#include "monitor_recorder.h"
#include "pattern_host.h"
#include "session_test.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::Engine;
using quarn::test::HeardFrames;
using quarn::test::HostPattern;
using quarn::test::MonitorRecorder;
using quarn::test::PatternHost;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr auto kPlayFor = 3000ms;
// The start: the first pushed frame heard within this of setPlaying, beyond the sink's own
// latency.
constexpr double kStartMs = 50.0;
// The clock is compared from this long after the first frame was heard.
constexpr double kSettleS = 0.1;
constexpr int64_t kTimerCount = 48;  // a millisecond of frames
constexpr double kRewoundMonitorOffsetMs = 5.0;

using Param = std::tuple<Engine, bool, size_t>;  // engine, the sink rewinds, host pattern

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    return quarn::test::caseName(std::get<0>(info.param), std::get<1>(info.param)) +
           quarn::test::kHostPatterns[std::get<2>(info.param)].name;
}

double seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

struct ClockCheck {
    double rmsMs = 0.0;
    double meanMs = 0.0;
    size_t compared = 0;
    size_t stepsBack = 0;
    // From kSettleS after the first frame was heard on, larger than one count of the render's
    // clock timer (which counts whole milliseconds, so that two anchors a rounding apart may
    // differ by that much).
    size_t settledStepsBack = 0;
    int64_t largestStepBack = 0;
    int64_t largestSettledStepBack = 0;
};

// The render's clock between setPlaying and the host's stop: whether it went back, and from
// kSettleS after the first frame was heard on until comparedUntil, against the pushed frame heard
// at each reading (where the sink played one, and its neighbour too).
ClockCheck checkClock(const std::vector<PatternHost::Reading>& readings, Clock::time_point playing,
                      Clock::time_point stopped, Clock::time_point comparedUntil,
                      Clock::time_point firstHeard, const HeardFrames& heard,
                      const MonitorRecorder& recorder) {
    ClockCheck check;
    int64_t previous = 0;
    int64_t highest = 0;
    double squares = 0.0;
    double sum = 0.0;
    for (const PatternHost::Reading& reading : readings) {
        if (reading.at < playing || reading.at > stopped) {
            continue;
        }
        const bool settled = seconds(reading.at - firstHeard) >= kSettleS;
        if (reading.clock < previous) {
            ++check.stepsBack;
            check.settledStepsBack += settled && previous - reading.clock > kTimerCount ? 1 : 0;
        }
        previous = reading.clock;
        highest = std::max(highest, reading.clock);
        check.largestStepBack = std::max(check.largestStepBack, highest - reading.clock);
        if (settled) {
            check.largestSettledStepBack =
                std::max(check.largestSettledStepBack, highest - reading.clock);
        }
        const auto at = recorder.frameAt(reading.at);
        if (!settled || reading.at > comparedUntil || !at || *at < 0 ||
            *at + 1 >= static_cast<double>(heard.named.size())) {
            continue;
        }
        const auto k = static_cast<size_t>(*at);
        if (heard.named[k] < 0 || heard.named[k + 1] != heard.named[k] + 1) {
            continue;
        }
        const double truth = static_cast<double>(heard.named[k]) + (*at - static_cast<double>(k));
        const double error = static_cast<double>(reading.clock) - truth;
        squares += error * error;
        sum += error;
        ++check.compared;
    }
    if (check.compared > 0) {
        check.rmsMs = std::sqrt(squares / static_cast<double>(check.compared)) / kRate * 1000.0;
        check.meanMs = sum / static_cast<double>(check.compared) / kRate * 1000.0;
    }
    return check;
}

class HostPatternServerTest : public quarn::test::SessionTest<Param> {};

TEST_P(HostPatternServerTest, StartsOnTimeAndTheClockNamesTheFrameHeardWithoutGoingBack) {
    const HostPattern& pattern = quarn::test::kHostPatterns[std::get<2>(GetParam())];
    Rondo::IAudioRender* render = session.openRender(nullptr);
    ASSERT_NE(render, nullptr);
    PatternHost host(pattern, *render);
    if (host.listener() != nullptr) {
        ASSERT_EQ(render->setListener(host.listener()), 0);
    }

    // The host's first fill comes at once after the start (a render takes frames only while
    // playing).
    const auto playing = Clock::now();
    ASSERT_EQ(render->setPlaying(true), 0);
    host.start();
    std::this_thread::sleep_for(kPlayFor);
    host.stop();
    const auto stopped = Clock::now();
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(100ms);
    MonitorRecorder& recorder = session.recorder;
    recorder.stop();

    const HeardFrames heard =
        quarn::test::readHeardFrames(recorder.samples(), std::get<1>(GetParam()));
    ASSERT_TRUE(heard.first.has_value()) << "nothing pushed was heard";
    const auto firstHeardAt = recorder.heardAt(static_cast<double>(*heard.first));
    ASSERT_TRUE(firstHeardAt.has_value());
    const double startMs = seconds(*firstHeardAt - playing) * 1000.0;
    // The clock against the monitor while the host feeds; after a host's last frame the stream
    // runs out and the clock stands at its end, which only its never going back checks.
    const ClockCheck clock =
        checkClock(host.readings(), playing, stopped, host.stoppedPushingAt().value_or(stopped),
                   *firstHeardAt, heard, recorder);
    std::printf(
        "[ server   ] %s: start %.1f ms (sink latency %.1f ms), first heard %lld, clock mean %+.3f "
        "rms %.3f "
        "ms over %zu, steps back %zu (largest %lld frames) of which settled %zu (%lld), %zu frames "
        "skipped, %zu silent (%zu rewound), %lld of %lld pushed heard\n",
        pattern.name, startMs, recorder.sinkLatencyMs(), static_cast<long long>(heard.firstIndex),
        clock.meanMs, clock.rmsMs, clock.compared, clock.stepsBack,
        static_cast<long long>(clock.largestStepBack), clock.settledStepsBack,
        static_cast<long long>(clock.largestSettledStepBack), heard.skipped, heard.silent,
        heard.rewound, static_cast<long long>(heard.last + 1),
        static_cast<long long>(host.framesPushed()));
    // The first frames are missing from the recording of a sink that rewinds (see kRewoundMs).
    EXPECT_LE(static_cast<double>(heard.firstIndex),
              std::get<1>(GetParam()) ? kRate * quarn::test::kRewoundMs / 1000.0 : 0.0);
    EXPECT_EQ(heard.skipped, 0u) << "pushed frames heard out of order or not at all";
    EXPECT_LT(startMs, kStartMs + recorder.sinkLatencyMs());
    ASSERT_GT(clock.compared, 500u);
    if (std::get<1>(GetParam())) {
        // The monitor of a sink that rewinds runs, from one daemon to the next, a few ms off the
        // server's own position of the stream, which the clock follows (the playback tests check
        // it against that): here the clock's spread about its mean counts, and the mean a little.
        EXPECT_LT(std::sqrt(std::max(0.0, clock.rmsMs * clock.rmsMs - clock.meanMs * clock.meanMs)),
                  1.0);
        EXPECT_LT(std::abs(clock.meanMs), kRewoundMonitorOffsetMs);
    } else {
        EXPECT_LT(clock.rmsMs, 1.0);
    }
    EXPECT_EQ(clock.settledStepsBack, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, HostPatternServerTest,
    ::testing::Combine(::testing::Values(Engine::coreAudio, Engine::directSound), ::testing::Bool(),
                       ::testing::Range<size_t>(0, std::size(quarn::test::kHostPatterns))),
    paramName);

}  // namespace
