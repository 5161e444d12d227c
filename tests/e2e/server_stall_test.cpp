// A sound server that stops for 2 s while a render plays (SIGSTOP, then SIGCONT), on both engines
// and both kinds of sink: the render's clock holds meanwhile instead of running ahead, and
// playback goes on as soon as the server is back, every frame heard in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>

#include "heard_frames.h"
#include "pattern_host.h"
#include "session_test.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::Engine;
using quarn::test::HeardFrames;
using quarn::test::PatternHost;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr auto kStall = 2s;
// Playback goes on within this of the server's return.
constexpr double kResumeMs = 100.0;
// How far the clock may run past the frame heard when the server stopped: the device holds its
// position once the server's requests stay away for one and a half of them (37.5 ms), and the
// render's clock runs on its line to its next turn.
constexpr double kStallLeadMs = 100.0;

using Param = std::tuple<Engine, bool>;  // engine, the sink rewinds

double ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

class ServerStallTest : public quarn::test::SessionTest<Param> {};

TEST_P(ServerStallTest, TheClockHoldsThroughAServerStallAndPlaybackGoesOnInOrder) {
    Rondo::IAudioRender* render = session.openRender(nullptr);
    ASSERT_NE(render, nullptr);
    PatternHost host(quarn::test::kHostPatterns[1], *render);  // its own 10 ms timer
    ASSERT_EQ(render->setPlaying(true), 0);
    host.start();
    std::this_thread::sleep_for(1s);
    const auto paused = Clock::now();
    session.server.pause();
    std::this_thread::sleep_for(kStall);
    const auto resumed = Clock::now();
    session.server.resume();
    std::this_thread::sleep_for(1500ms);
    host.stop();
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(100ms);
    session.recorder.stop();

    const HeardFrames heard =
        quarn::test::readHeardFrames(session.recorder.samples(), std::get<1>(GetParam()));
    ASSERT_TRUE(heard.first.has_value()) << "nothing pushed was heard";
    // The frame heard when the server stopped, and the clock's lead on it meanwhile.
    const auto stoppedAt = session.recorder.frameAt(paused);
    ASSERT_TRUE(stoppedAt.has_value());
    int64_t lastHeard = -1;
    for (size_t k = *heard.first; k <= static_cast<size_t>(*stoppedAt) && k < heard.named.size();
         ++k) {
        lastHeard = std::max(lastHeard, heard.named[k]);
    }
    ASSERT_GE(lastHeard, 0);
    int64_t highest = 0;
    for (const PatternHost::Reading& reading : host.readings()) {
        if (reading.at >= paused && reading.at < resumed) {
            highest = std::max(highest, reading.clock);
        }
    }
    const double leadMs = static_cast<double>(highest - lastHeard) / kRate * 1000.0;

    // When playback went on: from the server's return, the first moment from which the sink
    // plays pushed frames for 50 ms on end. (The sink first plays out in a burst the time it
    // missed, so that the frames it held are heard at once.)
    double resumeMs = -1.0;
    for (auto at = resumed; at < resumed + 1s && resumeMs < 0; at += 1ms) {
        bool playing = true;
        for (auto probe = at; playing && probe < at + 50ms; probe += 5ms) {
            const auto frame = session.recorder.frameAt(probe);
            playing = frame && *frame >= 0 && *frame < static_cast<double>(heard.named.size()) &&
                      heard.named[static_cast<size_t>(*frame)] >= 0;
        }
        resumeMs = playing ? ms(at - resumed) : -1.0;
    }
    std::printf(
        "[ server   ] stall: clock %.1f ms past the frame heard at the stop, playback on %.1f ms "
        "after the return (-1: not within 1 s), longest silence %.0f ms, %zu frames skipped "
        "(largest %lld)\n",
        leadMs, resumeMs, static_cast<double>(heard.longestSilence) / kRate * 1000.0, heard.skipped,
        static_cast<long long>(heard.largestSkip));
    EXPECT_LE(leadMs, kStallLeadMs);
    EXPECT_GE(resumeMs, 0.0);
    EXPECT_LE(resumeMs, kResumeMs);
    EXPECT_EQ(heard.skipped, 0u) << "pushed frames heard out of order or not at all";
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerStallTest,
                         ::testing::Combine(::testing::Values(Engine::coreAudio,
                                                              Engine::directSound),
                                            ::testing::Bool()),
                         quarn::test::sessionCaseName<Param>);

}  // namespace
