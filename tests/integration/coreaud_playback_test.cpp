// The whole Core Audio path in real time: a host pushes frames into the render made by
// createQuarn, which plays them through the WASAPI engine and the platform on a simulated
// endpoint that keeps what it played. What was played is compared with what was pushed, sample
// for sample, and the render's clock with the endpoint's truth while it plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "support/recording_logger.h"
#include "support/render_config.h"
#include "support/test_frame.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::setValue;
using QuarnPlatform::Endpoint;
using QuarnPlatform::StreamId;
using QuarnPlatform::StreamTruth;

constexpr int32_t kAudioMs = 400;  // compared
constexpr int32_t kTailMs = 100;   // pushed after it, so that it ends with more to come
constexpr int32_t kFrameMs = 20;

struct PlayCase {
    const char* name;
    int32_t sampleFormat;
    int32_t sampleRate;
    int32_t layout;
};

int32_t bytesPerSample(int32_t sampleFormat) {
    return sampleFormat == 2048 ? 1 : sampleFormat == 2049 ? 2 : 4;
}

// The render's clock against the device's position within what the render supplied.
struct ClockError {
    double sum = 0.0;
    double max = 0.0;
    int readings = 0;

    void add(double error) {
        sum += error;
        max = std::max(max, std::abs(error));
        ++readings;
    }
    double mean() const { return readings > 0 ? sum / readings : 0.0; }
};

class CoreAudPlaybackTest : public ::testing::TestWithParam<PlayCase> {
protected:
    void SetUp() override {
        endpoint = Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                                    QuarnPlatform::ClockMode::realTime, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }

    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // Pushes kAudioMs and the tail in frames of kFrameMs, each with its own byte pattern; returns
    // their bytes.
    std::vector<uint8_t> pushAll(int32_t frameSize) {
        const PlayCase& param = GetParam();
        const int32_t framesPerFrame = param.sampleRate / 1000 * kFrameMs;
        std::vector<uint8_t> pushed;
        for (int32_t index = 0; index < (kAudioMs + kTailMs) / kFrameMs; ++index) {
            auto* frame =
                quarn::test::createAlternating(static_cast<size_t>(index), framesPerFrame,
                                               frameSize, static_cast<uint8_t>(index * 37 + 1));
            frame->withTimestamp(int64_t{index} * framesPerFrame, {1, param.sampleRate});
            EXPECT_EQ(render->pushFrame(frame), 0);
            pushed.insert(pushed.end(), frame->bytes().begin(), frame->bytes().end());
            frame->release();
        }
        return pushed;
    }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<Endpoint> endpoint;
    Rondo::IAudioRender* render = nullptr;
};

TEST_P(CoreAudPlaybackTest, TheEndpointPlaysWhatTheHostPushed) {
    const PlayCase& param = GetParam();
    const int32_t channels = std::popcount(static_cast<uint32_t>(param.layout) & 0x7FFu);
    const int32_t frameSize = channels * bytesPerSample(param.sampleFormat);
    const int64_t total = int64_t{param.sampleRate} / 1000 * kAudioMs;

    quarn::test::CRecordingLogScope log(3);
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, param.sampleFormat), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, param.sampleRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, param.layout), 0);
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(endpoint->streams().size(), 1u);
    const StreamId stream = endpoint->streams().back();

    ASSERT_EQ(render->setPlaying(true), 0);
    const std::vector<uint8_t> pushed = pushAll(frameSize);
    const auto compared = static_cast<size_t>(total * frameSize);
    ASSERT_GT(pushed.size(), compared);

    // While the render's frames play, the clock against the device: the truth is read on both
    // sides of the clock and taken in the middle.
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    ClockError error;
    StreamTruth truth;
    const auto watchdog = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const StreamTruth before = endpoint->truth(stream);
        const auto time = static_cast<double>(clock->getTime());
        truth = endpoint->truth(stream);
        if (truth.framesPlayed >= static_cast<uint64_t>(total)) {
            break;
        }
        if (before.framesPlayed > 0) {
            const double device =
                (before.position + truth.position) / 2 - static_cast<double>(truth.leadInFrames);
            error.add(time - device);
        }
        ASSERT_LT(std::chrono::steady_clock::now(), watchdog) << "the stream stalled";
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);

    // What the stream supplied is what was pushed, glitches or not, up to where close cut the
    // tail off.
    const std::vector<uint8_t> supplied = capture->supplied(stream);
    ASSERT_GE(supplied.size(), compared);
    ASSERT_LE(supplied.size(), pushed.size());
    EXPECT_TRUE(std::equal(supplied.begin(), supplied.end(), pushed.begin()));
    // Without a glitch while the compared part played (the tail was still queued), the device
    // played lead-in silence and then the frames unbroken.
    const std::vector<uint8_t> played = capture->captured(stream);
    const auto leadIn = static_cast<long>(truth.leadInFrames) * frameSize;
    const uint8_t silence = param.sampleFormat == 2048 ? 0x80 : 0;
    ASSERT_GE(played.size(), static_cast<size_t>(leadIn) + compared);
    EXPECT_TRUE(std::all_of(played.begin(), played.begin() + leadIn,
                            [silence](uint8_t b) { return b == silence; }));
    if (truth.glitches == 0) {
        EXPECT_TRUE(std::equal(pushed.begin(), pushed.begin() + static_cast<long>(compared),
                               played.begin() + leadIn));
    }
    EXPECT_EQ(log->texts(), std::vector<std::string>{});

    std::printf(
        "[ CoreAud  ] %s: %lld frames; clock - device over %d readings: mean %+.1f, max "
        "|%.1f| frames (%.2f ms); %llu glitches, lead-in %llu frames\n",
        param.name, static_cast<long long>(total), error.readings, error.mean(), error.max,
        error.max * 1000 / param.sampleRate, static_cast<unsigned long long>(truth.glitches),
        static_cast<unsigned long long>(truth.leadInFrames));
    RecordProperty("clock_error_mean_frames", std::to_string(error.mean()));
    RecordProperty("clock_error_max_frames", std::to_string(error.max));
    RecordProperty("glitches", std::to_string(truth.glitches));
    // A sanity bound only: the clock is within half a second of the device.
    EXPECT_GT(error.readings, 0);
    EXPECT_LT(error.max, param.sampleRate / 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CoreAudPlaybackTest,
    ::testing::Values(PlayCase{"U8Mono", 2048, 22050, 4}, PlayCase{"U8Stereo", 2048, 44100, 3},
                      PlayCase{"U8Six", 2048, 48000, 63}, PlayCase{"S16Mono", 2049, 48000, 4},
                      PlayCase{"S16Stereo", 2049, 44100, 3}, PlayCase{"S16Six", 2049, 96000, 63},
                      PlayCase{"S32Mono", 2050, 44100, 4}, PlayCase{"S32Stereo", 2050, 48000, 3},
                      PlayCase{"S32Six", 2050, 11025, 63}, PlayCase{"F32Mono", 2051, 96000, 4},
                      PlayCase{"F32Stereo", 2051, 48000, 3}, PlayCase{"F32Six", 2051, 44100, 63}),
    [](const ::testing::TestParamInfo<PlayCase>& play) { return play.param.name; });

}  // namespace
