// Both engines on a real sound server: a private PulseAudio daemon that the test starts (a null
// sink), a render that plays a known signal through it, and a recording of the sink's monitor.
// Also the server's faults: killed while playing, and not there at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "heard_frames.h"
#include "monitor_recorder.h"
#include "private_server.h"
#include "quarn_platform/server_endpoint.h"
#include "recorded_server.h"
#include "rondo/quarn.h"
#include "server_engines.h"
#include "session_test.h"
#include "support/recording_logger.h"
#include "support/render_config.h"
#include "support/test_frame.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::CTestFrame;
using quarn::test::Engine;
using quarn::test::MonitorRecorder;
using quarn::test::PrivateServer;
using quarn::test::setValue;
using QuarnPlatform::Endpoint;

constexpr int32_t kS16 = 2049;
constexpr int32_t kU8 = 2048;
constexpr int32_t kStereo = 3;
constexpr int32_t kMono = 4;
constexpr int32_t kFrameMs = 10;

using Param = std::tuple<Engine, bool>;  // engine, the sink rewinds

double seconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

class ServerPlaybackTest : public ::testing::TestWithParam<Param> {
protected:
    ServerPlaybackTest() : server(std::get<1>(GetParam())) {}

    Engine engine() const { return std::get<0>(GetParam()); }
    bool rewinds() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(quarn::test::startRecordedServer(server, recorder, error)) << error;
        // The platform's default endpoint comes from the setting, made again once its server is
        // gone.
        setenv(QuarnPlatform::kEndpointSetting, quarn::test::settingFor(engine()).c_str(), 1);
        QuarnPlatform::installDefaultEndpoint(nullptr);
        endpoint = QuarnPlatform::defaultEndpoint();
        ASSERT_EQ(endpoint->description().name, std::string("pulse:") + PrivateServer::kSink);
        // The device is the sink: its 16-bit 48000 Hz front left and right.
        EXPECT_EQ(
            endpoint->description().mixFormat,
            QuarnPlatform::makeExtensibleFormat(QuarnPlatform::SampleType::pcm, 16, 48000, 3));
        EXPECT_EQ(endpoint->description().hasEnumerator, engine() == Engine::coreAudio);
    }

    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        for (CTestFrame* frame : frames) {
            frame->release();
        }
        recorder.stop();
        server.stop();
    }

    void openRender(int32_t sampleFormat, int32_t rate, int32_t layout) {
        ASSERT_EQ(createQuarn(&render), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, sampleFormat), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, rate), 0);
        ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, layout), 0);
        ASSERT_EQ(render->open(), 0);
        ASSERT_FALSE(endpoint->streams().empty());
    }

    // Frames of kFrameMs making up ms of audio, kept (with a reference) to see them released.
    void makeFrames(int32_t rate, int32_t frameBytes, int32_t ms) {
        const int32_t perFrame = rate / 1000 * kFrameMs;
        for (int32_t index = 0; index < ms / kFrameMs; ++index) {
            CTestFrame* frame =
                CTestFrame::create(perFrame, frameBytes, static_cast<uint8_t>(index * 37 + 1));
            frame->withTimestamp(int64_t{index} * perFrame, {1, rate});
            frames.push_back(frame);
        }
    }

    void pushFrames() {
        for (CTestFrame* frame : frames) {
            ASSERT_EQ(render->pushFrame(frame), 0);
        }
    }

    std::vector<uint8_t> pushedBytes() const {
        std::vector<uint8_t> bytes;
        for (const CTestFrame* frame : frames) {
            bytes.insert(bytes.end(), frame->bytes().begin(), frame->bytes().end());
        }
        return bytes;
    }

    // Waits until the server has played count frames of the render's stream (or a watchdog).
    void waitUntilPlayed(uint64_t count) {
        const QuarnPlatform::StreamId stream = endpoint->streams().back();
        const auto watchdog = std::chrono::steady_clock::now() + 10s;
        QuarnPlatform::StreamTruth truth;
        while ((truth = endpoint->truth(stream)).framesPlayed < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), watchdog)
                << "the stream stalled at " << truth.framesPlayed << " frames played, position "
                << truth.position;
            std::this_thread::sleep_for(5ms);
        }
    }

    PrivateServer server;
    MonitorRecorder recorder;
    std::shared_ptr<Endpoint> endpoint;
    Rondo::IAudioRender* render = nullptr;
    std::vector<CTestFrame*> frames;
};

// In the sink's own format at unity volume, the server passes the samples through: after its
// leading silence the recording holds exactly what was pushed, in order. Meanwhile the render's
// clock follows the server's own position of the sample heard.
TEST_P(ServerPlaybackTest, TheSinksOwnFormatIsRecordedSampleForSampleAndTheClockFollowsTheServer) {
    constexpr int32_t kPlayedMs = 700;
    constexpr int32_t kTailMs = 100;  // pushed after it, so that it plays without running dry
    makeFrames(48000, 4, kPlayedMs + kTailMs);
    openRender(kS16, 48000, kStereo);
    const QuarnPlatform::StreamId stream = endpoint->streams().back();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(render->setPlaying(true), 0);
    pushFrames();

    // The clock against the server's position of the sample heard, read on both sides of it;
    // readings whose two sides are far apart (the test thread was held up) measure nothing.
    const uint64_t played = 48000 / 1000 * kPlayedMs;
    const uint64_t settled = 48000 / 1000 * 200;
    double squares = 0.0;
    int readings = 0;
    int64_t last = clock->getTime();
    int64_t largestStepBack = 0;
    const auto watchdog = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const QuarnPlatform::StreamTruth before = endpoint->truth(stream);
        const int64_t now = clock->getTime();
        const auto time = static_cast<double>(now);
        const QuarnPlatform::StreamTruth after = endpoint->truth(stream);
        largestStepBack = std::max(largestStepBack, last - now);
        last = now;
        if (after.framesPlayed >= played) {
            break;
        }
        if (before.position >= settled && after.position - before.position < 48.0) {
            const double error = time - (before.position + after.position) / 2;
            squares += error * error;
            ++readings;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), watchdog) << "the stream stalled";
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
    std::this_thread::sleep_for(50ms);
    recorder.stop();

    ASSERT_GT(readings, 50);
    const double rmsMs = std::sqrt(squares / readings) / 48.0;
    std::printf("[ server   ] clock less the server's heard position: rms %.3f ms over %d\n", rmsMs,
                readings);
    // Against one timing at a time, the position of a stream on a sink that rewinds moves in the
    // sink's blocks, which DirectSound's clock (no device position of its own) takes half a
    // millisecond more to follow; the host pattern tests hold the clock to 1 ms rms of the
    // monitor on both sinks.
    EXPECT_LT(rmsMs, rewinds() && engine() == Engine::directSound ? 1.5 : 1.0);
    EXPECT_EQ(largestStepBack, 0) << "frames the clock went back while playing";

    const std::vector<int16_t> recorded = recorder.samples();
    const auto first =
        std::find_if(recorded.begin(), recorded.end(), [](int16_t sample) { return sample != 0; });
    ASSERT_NE(first, recorded.end()) << "nothing was heard";
    const size_t start = static_cast<size_t>(first - recorded.begin()) & ~size_t{1};
    const std::vector<uint8_t> pushed = pushedBytes();
    const auto pushedSample = [&pushed](size_t i) {
        return static_cast<int16_t>(pushed[2 * i] | (pushed[2 * i + 1] << 8));
    };
    // On a sink that rewinds, the recording may miss the first frames (see kRewoundMs): it then
    // begins that far into what was pushed.
    const size_t compared = played * 2;  // samples
    ASSERT_GE(recorded.size() - start, compared);
    const size_t latest = rewinds() ? static_cast<size_t>(48.0 * quarn::test::kRewoundMs) : 0;
    size_t from = 0;
    const auto matchesFrom = [&](size_t frame) {
        for (size_t i = 0; i < 960; ++i) {
            if (recorded[start + i] != pushedSample(2 * frame + i)) {
                return false;
            }
        }
        return true;
    };
    while (from < latest && !matchesFrom(from)) {
        ++from;
    }
    std::printf("[ server   ] the recording begins %zu frames into what was pushed\n", from);
    // What was heard before the stop, from there on.
    const size_t heardSamples = compared - 2 * from;
    size_t mismatches = 0;
    size_t firstMismatch = heardSamples;
    for (size_t i = 0; i < heardSamples; ++i) {
        if (recorded[start + i] != pushedSample(2 * from + i)) {
            ++mismatches;
            firstMismatch = std::min(firstMismatch, i);
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << heardSamples << " samples, the first at sample "
                              << firstMismatch << "; first recorded " << recorded[start] << " "
                              << recorded[start + 1] << " " << recorded[start + 2] << ", pushed "
                              << static_cast<int16_t>(pushed[0] | (pushed[1] << 8)) << " "
                              << static_cast<int16_t>(pushed[2] | (pushed[3] << 8));
}

// A format that the server converts (8-bit mono at 44100 Hz into the 16-bit stereo 48000 Hz sink):
// a 1 kHz tone keeps its frequency, level and length, without a gap.
TEST_P(ServerPlaybackTest, AConvertedToneKeepsItsFrequencyLevelAndLengthWithoutAGap) {
    constexpr int32_t kToneMs = 500;
    constexpr double kFrequency = 1000.0;
    constexpr double kAmplitude = 0.5;
    constexpr int32_t kTailMs =
        100;  // silence after the tone, so that it plays without running dry
    makeFrames(44100, 1, kToneMs + kTailMs);
    int64_t index = 0;
    for (CTestFrame* frame : frames) {
        uint8_t* data = nullptr;
        int32_t size = 0;
        ASSERT_EQ(frame->lockData(0, &data, &size), 0);
        for (int32_t i = 0; i < size; ++i, ++index) {
            const double value =
                index < 44100 / 1000 * kToneMs
                    ? kAmplitude * std::sin(2 * M_PI * kFrequency * index / 44100.0)
                    : 0.0;
            data[i] = static_cast<uint8_t>(std::lround(128 + 127 * value));
        }
        frame->unlockData();
    }
    openRender(kU8, 44100, kMono);
    ASSERT_EQ(render->setPlaying(true), 0);
    pushFrames();
    waitUntilPlayed(44100 / 1000 * (kToneMs + kTailMs / 2));
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
    recorder.stop();

    // The left channel: where the tone is louder than a quiet threshold, from first to last.
    const std::vector<int16_t> recorded = recorder.samples();
    std::vector<double> left;
    for (size_t i = 0; i + 1 < recorded.size(); i += 2) {
        left.push_back(recorded[i] / 32768.0);
    }
    constexpr double kQuiet = 0.05;
    const auto loud = [](double v) { return std::abs(v) > kQuiet; };
    const auto begin = std::find_if(left.begin(), left.end(), loud);
    ASSERT_NE(begin, left.end()) << "nothing was heard";
    const auto end = std::find_if(left.rbegin(), left.rend(), loud).base();
    const double lengthMs = static_cast<double>(end - begin) / 48.0;
    // The monitor of a sink that rewinds may hold up to kRewoundMs of a rewound stretch wrongly.
    EXPECT_NEAR(lengthMs, kToneMs, 3.0 + (rewinds() ? quarn::test::kRewoundMs : 0.0));

    size_t crossings = 0;
    size_t quietRun = 0;
    size_t longestQuiet = 0;
    double squares = 0.0;
    for (auto at = begin; at != end; ++at) {
        squares += *at * *at;
        crossings += at != begin && (*(at - 1) < 0) != (*at < 0) ? 1 : 0;
        quietRun = loud(*at) ? 0 : quietRun + 1;
        longestQuiet = std::max(longestQuiet, quietRun);
    }
    const double count = static_cast<double>(end - begin);
    EXPECT_NEAR(crossings / 2.0 / (count / 48000.0), kFrequency, 10.0);
    EXPECT_NEAR(std::sqrt(squares / count), kAmplitude / std::sqrt(2.0), 0.02);
    // A 1 kHz sine at half scale is quieter than the threshold for about 3 of every 48 samples
    // around each crossing; a gap is far longer.
    EXPECT_LE(longestQuiet, 4u);
}

// A host that stops pushing: the server runs dry once what it was given has played, and the
// endpoint's count of glitches, which asks the server nothing, says so as its truth does.
TEST_P(ServerPlaybackTest, AStreamThatRunsDryIsAGlitchCountedWithoutAskingTheServer) {
    makeFrames(48000, 4, 200);
    openRender(kS16, 48000, kStereo);
    const QuarnPlatform::StreamId stream = endpoint->streams().back();
    ASSERT_EQ(render->setPlaying(true), 0);
    pushFrames();
    waitUntilPlayed(48000 / 1000 * 100);
    EXPECT_EQ(endpoint->glitches(stream), 0u) << "while the pushed frames play";
    const auto watchdog = std::chrono::steady_clock::now() + 5s;
    while (endpoint->glitches(stream) == 0 && std::chrono::steady_clock::now() < watchdog) {
        std::this_thread::sleep_for(5ms);
    }
    const uint64_t glitches = endpoint->glitches(stream);
    EXPECT_GE(glitches, 1u) << "the server ran dry unseen";
    EXPECT_EQ(endpoint->truth(stream).glitches, glitches);
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);
}

// The server dies while the render plays: the platform reports a lost device, the render's calls
// return promptly, the clock never goes back, every frame comes back; once the server is back, a
// new render plays on it.
TEST_P(ServerPlaybackTest, AServerKilledWhilePlayingEndsCleanlyAndANewRenderPlaysOnceItIsBack) {
    quarn::test::CRecordingLogScope log(3);
    makeFrames(48000, 4, 1000);
    openRender(kS16, 48000, kStereo);
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(render->setPlaying(true), 0);
    pushFrames();
    waitUntilPlayed(48000 / 1000 * 200);

    int64_t last = clock->getTime();
    int64_t steppedBack = 0;
    const auto watch = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            const int64_t now = clock->getTime();
            steppedBack = std::max(steppedBack, last - now);
            last = now;
            std::this_thread::sleep_for(1ms);
        }
    };
    watch(100ms);
    // A render that ran short before the kill (a machine too busy) may correct its clock back;
    // from the kill on it must not.
    const int64_t steppedBackBefore = steppedBack;
    steppedBack = 0;
    server.kill();
    watch(300ms);
    EXPECT_TRUE(endpoint->lost());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(render->setPlaying(false), 0);
    const double stopSeconds = seconds(std::chrono::steady_clock::now() - before);
    watch(20ms);
    EXPECT_EQ(render->close(), 0);
    const double closeSeconds = seconds(std::chrono::steady_clock::now() - before);
    render->release();
    render = nullptr;
    const double releaseSeconds = seconds(std::chrono::steady_clock::now() - before);
    std::printf("[ server   ] after the kill: stop %.3f s, close %.3f s, release %.3f s\n",
                stopSeconds, closeSeconds, releaseSeconds);
    // Bounds against a hang, not a speed goal.
    EXPECT_LT(releaseSeconds, 3.0);
    std::printf("[ server   ] the clock went back by %lld frames after the kill, %lld before\n",
                static_cast<long long>(steppedBack), static_cast<long long>(steppedBackBefore));
    // The lost device is one event: the clock goes on from the sample last heard.
    EXPECT_EQ(steppedBack, 0) << "frames the clock went back after the kill";
    for (const CTestFrame* frame : frames) {
        EXPECT_EQ(frame->refs(), 1);  // the test's own
    }
    const std::vector<std::string> texts = log->texts();
    EXPECT_EQ(std::count_if(
                  texts.begin(), texts.end(),
                  [](const std::string& text) { return text.rfind("Audio Device Lost ", 0) == 0; }),
              1)
        << ::testing::PrintToString(texts);

    // The server back at the same place: the next render finds it and plays.
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    std::this_thread::sleep_until(server.startedAt() + PrivateServer::kIdleRenderAhead);
    endpoint = QuarnPlatform::defaultEndpoint();
    ASSERT_FALSE(endpoint->lost());
    openRender(kS16, 48000, kStereo);
    ASSERT_EQ(render->setPlaying(true), 0);
    pushFrames();
    waitUntilPlayed(48000 / 1000 * 100);
    EXPECT_EQ(render->setPlaying(false), 0);
    EXPECT_EQ(render->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerPlaybackTest,
                         ::testing::Combine(::testing::Values(Engine::coreAudio,
                                                              Engine::directSound),
                                            ::testing::Bool()),
                         quarn::test::sessionCaseName<Param>);

// No server at all, the server asked for: neither engine has a device, so the render cannot be
// made; the lookup takes no time (nothing listens at the socket) and spawns no server.
TEST(NoServerTest, AnAbsentServerAskedForFailsTheRenderPromptly) {
    setenv("PULSE_SERVER", "unix:/nonexistent/quarn-e2e/native", 1);
    setenv(QuarnPlatform::kEndpointSetting, "pulse", 1);
    QuarnPlatform::installDefaultEndpoint(nullptr);
    const auto before = std::chrono::steady_clock::now();
    Rondo::IAudioRender* render = nullptr;
    const int32_t created = createQuarn(&render);
    int32_t opened = -1;
    if (created == 0) {
        opened = render->open();
        render->release();
    }
    const double took = seconds(std::chrono::steady_clock::now() - before);
    std::printf("[ server   ] no server: createQuarn %d, open %d, %.3f s\n", created, opened, took);
    EXPECT_TRUE(created != 0 || opened != 0);
    EXPECT_LT(took, 2.0);
}

// A host that plays into a back end of its own (a player writing a WAV file) keeps the simulated
// device while a server answers: only a setting that names the server gives it.
TEST(ServerChoiceTest, AHostsBackEndKeepsTheSimulatedDeviceWhileAServerAnswers) {
    PrivateServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    auto backEnd = std::make_shared<QuarnPlatform::CaptureBackEnd>();
    EXPECT_EQ(QuarnPlatform::makeEndpointFromSetting("", backEnd)->description().name, "null");
    EXPECT_EQ(QuarnPlatform::makeEndpointFromSetting("nocoreaudio", backEnd)->description().name,
              "null");
    EXPECT_EQ(QuarnPlatform::makeEndpointFromSetting("pulse", backEnd)->description().name,
              std::string("pulse:") + PrivateServer::kSink);
    EXPECT_EQ(QuarnPlatform::makeEndpointFromSetting("")->description().name,
              std::string("pulse:") + PrivateServer::kSink);
}

}  // namespace
