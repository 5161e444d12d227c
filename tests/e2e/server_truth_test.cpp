// The server's own position of the frame heard (the endpoint's truth, which the benchmarks
// measure the clock against) beside the monitor, on both kinds of sink, for a host that pushes
// and then stops: it follows the frame heard at the monitor to the stream's last frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "heard_frames.h"
#include "pattern_host.h"
#include "quarn_platform/endpoint.h"
#include "session_test.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::Engine;
using quarn::test::HeardFrames;
using quarn::test::PatternHost;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
// Its own 10 ms timer, 100 ms in flight, for 600 ms.
constexpr quarn::test::HostPattern kStops{"Stops", 10, 100, 1000, false, 600};
constexpr auto kSampleFor = 1000ms;  // past the stream's end
// A truth whose query took longer than this (the test thread or the server held up) is left out.
constexpr auto kQuickQuery = 2ms;
// How far the truth may be off the frame heard at the monitor, about its own median: its timings
// scatter by about a tenth of that.
constexpr double kAgreeMs = 0.5;
// The stream's end: the samples within this of its last frame heard.
constexpr double kEndMs = 10.0;

using Param = std::tuple<Engine, bool>;  // engine, the sink rewinds

double ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

struct TruthSample {
    Clock::time_point at;
    double heard;
};

class ServerTruthTest : public quarn::test::SessionTest<Param> {};

TEST_P(ServerTruthTest, TheServersFrameHeardFollowsTheMonitorToTheEndOfAStreamThatRanOut) {
    Rondo::IAudioRender* render = session.openRender(nullptr);
    ASSERT_NE(render, nullptr);
    const std::shared_ptr<QuarnPlatform::Endpoint> endpoint = QuarnPlatform::defaultEndpoint();
    ASSERT_FALSE(endpoint->streams().empty());
    const QuarnPlatform::StreamId stream = endpoint->streams().back();
    PatternHost host(kStops, *render);
    ASSERT_EQ(render->setPlaying(true), 0);
    host.start();
    std::vector<TruthSample> truths;
    const auto start = Clock::now();
    for (int64_t i = 0; Clock::now() - start < kSampleFor; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
        const auto asked = Clock::now();
        const double heard = endpoint->truth(stream).heardFrames;
        const auto answered = Clock::now();
        if (answered - asked <= kQuickQuery) {
            truths.push_back({answered, heard});  // the truth is carried to its return
        }
    }
    host.stop();
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
    session.recorder.stop();

    const HeardFrames heard =
        quarn::test::readHeardFrames(session.recorder.samples(), std::get<1>(GetParam()));
    ASSERT_TRUE(heard.first.has_value()) << "nothing pushed was heard";
    ASSERT_EQ(heard.last + 1, host.framesPushed()) << "the stream's last frames were not heard";
    size_t lastRecorded = *heard.first;
    for (size_t k = *heard.first; k < heard.named.size(); ++k) {
        lastRecorded = heard.named[k] >= 0 ? k : lastRecorded;
    }
    const auto firstHeardAt = session.recorder.heardAt(static_cast<double>(*heard.first));
    const auto lastHeardAt = session.recorder.heardAt(static_cast<double>(lastRecorded));
    ASSERT_TRUE(firstHeardAt && lastHeardAt);

    // The truth less the pushed frame that the monitor played at its moment, where the sink
    // played one and the next, from 100 ms after the first was heard.
    std::vector<double> errorsMs;
    std::vector<double> endErrorsMs;
    for (const TruthSample& truth : truths) {
        const auto frame = session.recorder.frameAt(truth.at);
        if (ms(truth.at - *firstHeardAt) < 100.0 || !frame || *frame < 0 ||
            *frame + 1 >= static_cast<double>(heard.named.size())) {
            continue;
        }
        const auto k = static_cast<size_t>(*frame);
        if (heard.named[k] < 0 || heard.named[k + 1] != heard.named[k] + 1) {
            continue;
        }
        const double named =
            static_cast<double>(heard.named[k]) + (*frame - static_cast<double>(k));
        const double errorMs = (truth.heard - named) / kRate * 1000.0;
        errorsMs.push_back(errorMs);
        if (ms(*lastHeardAt - truth.at) < kEndMs) {
            endErrorsMs.push_back(errorMs);
        }
    }
    ASSERT_GT(errorsMs.size(), 300u);
    ASSERT_GT(endErrorsMs.size(), 3u);
    // The monitor of a sink that rewinds runs a little off the server's position, the same
    // through a stream: the truth's spread about its own median counts.
    std::vector<double> sorted = errorsMs;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::vector<double> offMedian;
    for (const double errorMs : errorsMs) {
        offMedian.push_back(std::abs(errorMs - median));
    }
    // Through the stream, a single timing of a server held up on a busy machine may be late (by
    // up to 0.9 ms seen): the 99th percentile counts there, and every sample at the end, where
    // the stream's last block may show in only one or two.
    std::sort(offMedian.begin(), offMedian.end());
    const double p99 = offMedian[offMedian.size() * 99 / 100];
    double largestAtEnd = 0.0;
    for (const double errorMs : endErrorsMs) {
        largestAtEnd = std::max(largestAtEnd, std::abs(errorMs - median));
    }
    const double lastTruth = truths.back().heard;
    std::printf(
        "[ server   ] truth less monitor: median %+.3f ms, off it p99 %.3f and at most %.3f ms "
        "over %zu, in the last %.0f ms at most %.3f ms over %zu; truth at the end %.1f of %lld "
        "pushed\n",
        median, p99, offMedian.back(), errorsMs.size(), kEndMs, largestAtEnd, endErrorsMs.size(),
        lastTruth, static_cast<long long>(host.framesPushed()));
    EXPECT_LT(largestAtEnd, kAgreeMs) << "the truth left the frame heard at the stream's end";
    EXPECT_LT(p99, kAgreeMs);
    EXPECT_NEAR(lastTruth, static_cast<double>(host.framesPushed()), 1.0)
        << "the truth did not come to the stream's last frame";
}

// The truth is the server device's, the same for both engines.
INSTANTIATE_TEST_SUITE_P(Sinks, ServerTruthTest,
                         ::testing::Combine(::testing::Values(Engine::coreAudio),
                                            ::testing::Bool()),
                         quarn::test::sessionCaseName<Param>);

}  // namespace
