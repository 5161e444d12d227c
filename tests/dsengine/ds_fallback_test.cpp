// The whole path on a device without Core Audio: createQuarn falls back to the DirectSound engine,
// and what the host pushes is played, in real time, through the looping stream buffer on the
// simulated endpoint. What the endpoint played is compared with what was pushed, and the render's
// clock with the endpoint's truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "quarn_platform/format_records.h"
#include "rondo/quarn.h"
#include "sounding_frames.h"
#include "support/recording_logger.h"
#include "support/render_config.h"
#include "support/test_frame.h"
#include "support/test_listener.h"

namespace {

using quarn::test::isSilentFrame;
using quarn::test::soundingFrames;
using QuarnPlatform::ClockMode;
using QuarnPlatform::DeviceDescription;
using QuarnPlatform::Endpoint;
using QuarnPlatform::StreamId;
using Texts = std::vector<std::string>;
using quarn::test::setValue;

// The render's format values as the configuration keys take them.
int32_t readValue(Rondo::IAudioRender& render, int32_t key) {
    Zentra::IConfig* config = nullptr;
    EXPECT_EQ(render.getConfig(&config), 0);
    int32_t value = -1;
    EXPECT_EQ(config->getValue(key, &value), 0);
    config->release();
    return value;
}

class DsFallbackTest : public ::testing::Test {
protected:
    void SetUp() override { QuarnPlatform::Faults::clearAll(); }

    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    // A real-time endpoint whose device has no Core Audio device enumerator.
    void makeEndpoint(bool directSound = true) {
        DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = false;
        device.hasDirectSound = directSound;
        endpoint = Endpoint::create(device, ClockMode::realTime, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }

    quarn::test::CRecordingLogScope log{6};
    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<Endpoint> endpoint;
    Rondo::IAudioRender* render = nullptr;
};

TEST_F(DsFallbackTest, WithoutCoreAudioTheRenderRunsOnDirectSound) {
    makeEndpoint();
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_NE(render, nullptr);

    const std::vector<quarn::test::LogRecord> records = log->records();
    ASSERT_EQ(log->texts(), (Texts{"Cant create CoreAudio Api, trying DSound",
                                   "DirectSound initialized.", "DS Supported 16-bit Buffer"}));
    EXPECT_EQ(records[0].level, 6);
    EXPECT_EQ(records[1].level, 6);
    EXPECT_EQ(records[2].level, 3);
    // The DirectSound default format, not the Core Audio mix format (float at 48000 Hz).
    EXPECT_EQ(readValue(*render, Zentra::kKeySampleFormat), 2049);
    EXPECT_EQ(readValue(*render, Zentra::kKeySampleRate), 44100);
    EXPECT_EQ(readValue(*render, Zentra::kKeyLayout), 3);
}

TEST_F(DsFallbackTest, WithNeitherEngineCreateQuarnFails) {
    makeEndpoint(false);
    auto* untouched = reinterpret_cast<Rondo::IAudioRender*>(&log);
    Rondo::IAudioRender* place = untouched;
    EXPECT_EQ(createQuarn(&place), 1);
    EXPECT_EQ(place, untouched);
    EXPECT_EQ(log->texts(), (Texts{"Cant create CoreAudio Api, trying DSound",
                                   "Cannot create a DirectSound device."}));
}

// --- playing through the whole path ------------------------------------------------------------

struct PlayCase {
    const char* name;
    int32_t sampleFormat;
    int32_t layout;
    int32_t ms;  // of audio pushed
};

int32_t bytesPerSample(int32_t sampleFormat) {
    switch (sampleFormat) {
        case 2048:
            return 1;
        case 2049:
            return 2;
        default:
            return 4;
    }
}

// Bytes that no shift, repetition or loss can leave unchanged: a pseudo-random series.
std::vector<uint8_t> series(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x9E3779B9u;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Frames from the first to the last that is not silence.
size_t soundingSpan(const std::vector<uint8_t>& bytes, size_t frameSize, uint8_t silence) {
    const size_t frames = bytes.size() / frameSize;
    size_t first = frames;
    size_t last = 0;
    for (size_t index = 0; index < frames; ++index) {
        if (!isSilentFrame(bytes.data() + index * frameSize, frameSize, silence)) {
            first = std::min(first, index);
            last = index;
        }
    }
    return first < frames ? last - first + 1 : 0;
}

// A host frame of samples samples taken from bytes, stamped with its position in samples.
Zentra::IFrame* hostFrame(const std::vector<uint8_t>& bytes, size_t offset, int32_t samples,
                          int32_t frameSize, int64_t position, int32_t rate) {
    quarn::test::CTestFrame* frame = quarn::test::CTestFrame::create(samples, frameSize);
    frame->withTimestamp(position, Rational{1, rate});
    uint8_t* data = nullptr;
    int32_t size = 0;
    // The test frame hands out its own bytes; they are overwritten with the series.
    EXPECT_EQ(frame->lockData(1, &data, &size), 0);
    std::memcpy(data, bytes.data() + offset, static_cast<size_t>(size));
    frame->unlockData();
    return frame;
}

class DsPlaybackTest : public DsFallbackTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(DsPlaybackTest, TheEndpointPlaysWhatTheHostPushed) {
    const PlayCase& c = GetParam();
    constexpr int32_t kRate = 48000;
    const int32_t channels = std::popcount(static_cast<uint32_t>(c.layout) & 0x7FF);
    const int32_t frameSize = channels * bytesPerSample(c.sampleFormat);
    const uint8_t silence = c.sampleFormat == 2048 ? 0x80 : 0;
    const int32_t total = kRate / 1000 * c.ms;

    makeEndpoint();
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, c.sampleFormat), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, kRate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, c.layout), 0);
    ASSERT_EQ(render->open(), 0);
    ASSERT_EQ(endpoint->streams().size(), 1u);
    const StreamId stream = endpoint->streams().back();

    std::vector<uint8_t> pushed = series(static_cast<size_t>(total) * frameSize);
    // The first and last frames sound, so that the span of sound is the span of the stream.
    pushed.front() = silence + 1;
    pushed.back() = silence + 1;

    ASSERT_EQ(render->setPlaying(true), 0);
    // A first frame of a whole buffer, so that the device starts full, then frames of 20 ms.
    int32_t position = 0;
    while (position < total) {
        const int32_t samples = std::min(position == 0 ? kRate / 10 : kRate / 50, total - position);
        Zentra::IFrame* frame = hostFrame(pushed, static_cast<size_t>(position) * frameSize,
                                          samples, frameSize, position, kRate);
        ASSERT_EQ(render->pushFrame(frame), 0);
        frame->release();
        position += samples;
    }

    // The clock against the truth while the stream plays, until the device is a buffer past its
    // end. The truth is read on both sides of the clock and taken in the middle.
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    double errorSum = 0.0;
    double errorMax = 0.0;
    int readings = 0;
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const double before = endpoint->truth(stream).position;
        const auto time = static_cast<double>(clock->getTime());
        const double after = endpoint->truth(stream).position;
        if (after >= total + kRate / 10) {
            break;
        }
        // While frames are still coming; the last buffer plays out with nothing behind it.
        if (before > 0 && after < total - kRate / 10) {
            const double error = time - (before + after) / 2;
            errorSum += error;
            errorMax = std::max(errorMax, std::abs(error));
            ++readings;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), watchdog) << "the stream stalled";
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }

    ASSERT_EQ(render->setPlaying(false), 0);
    ASSERT_EQ(render->close(), 0);

    const std::vector<uint8_t> played = capture->captured(stream);
    const size_t frame = static_cast<size_t>(frameSize);
    ASSERT_GE(played.size(), pushed.size());
    EXPECT_EQ(std::memcmp(played.data(), pushed.data(), frame), 0) << "no lead-in, no loss";
    EXPECT_TRUE(soundingFrames(played, frame, silence) == soundingFrames(pushed, frame, silence));
    const size_t gapFrames = soundingSpan(played, frame, silence) - static_cast<size_t>(total);
    const double errorMean = readings > 0 ? errorSum / readings : 0.0;
    std::printf(
        "[ DS path  ] %s: %d frames, %d wraps; clock - truth over %d readings: mean %+.1f, "
        "max |%.1f| frames (%.2f ms); %zu frames of silence inside the stream\n",
        c.name, total, total / (kRate / 10), readings, errorMean, errorMax, errorMax * 1000 / kRate,
        gapFrames);
    RecordProperty("clock_error_mean_frames", std::to_string(errorMean));
    RecordProperty("clock_error_max_frames", std::to_string(errorMax));
    RecordProperty("gap_frames", std::to_string(gapFrames));
    // A sanity bound only: the clock is within half a second of the device.
    EXPECT_GT(readings, 0);
    EXPECT_LT(errorMax, kRate / 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DsPlaybackTest,
    ::testing::Values(PlayCase{"U8Stereo", 2048, 3, 1000}, PlayCase{"S16Stereo", 2049, 3, 1000},
                      PlayCase{"S32Stereo", 2050, 3, 1000}, PlayCase{"F32Stereo", 2051, 3, 1000},
                      PlayCase{"S16Mono", 2049, 4, 500},
                      PlayCase{"F32FivePointOne", 2051, 63, 500}),
    [](const ::testing::TestParamInfo<PlayCase>& test) { return std::string(test.param.name); });

// --- short writes and underruns through the whole path -----------------------------------------

// A host on the fall-back whose first frame is shorter than the device's period, which the device
// takes whole the moment the first write starts it, so that its play cursor is past the writes at
// once; or whose playback task stalls for longer than the buffer in the middle. Either way the
// endpoint must play what was pushed, in order, with silence only where the device ran dry.
struct HostCase {
    const char* name;
    int32_t sampleFormat;
    int32_t rate;
    int32_t layout;
    int32_t firstSamples;  // the first frame
    int32_t frameSamples;  // every frame after it
    bool stall;            // the task stays 250 ms in onDataNeeded halfway through
    bool restart;          // after a run stopped with setPlaying(false), not at a standing start
};

class DsHostTest : public DsFallbackTest, public ::testing::WithParamInterface<HostCase> {
protected:
    void TearDown() override {
        DsFallbackTest::TearDown();
        if (listener != nullptr) {
            listener->release();
        }
    }

    // Frames of the series from sample from up to sample to: the first one of first samples, the
    // others of frameSamples.
    void pushRange(const std::vector<uint8_t>& series, int32_t from, int32_t to, int32_t first,
                   int32_t frameSamples) {
        for (int32_t position = from; position < to;) {
            const int32_t samples = std::min(position == 0 ? first : frameSamples, to - position);
            Zentra::IFrame* frame = hostFrame(series, static_cast<size_t>(position) * frameSize,
                                              samples, frameSize, position, rate);
            ASSERT_EQ(render->pushFrame(frame), 0);
            frame->release();
            position += samples;
        }
    }

    // The host pushes when the task asks, on the task's thread: each call of onDataNeeded runs the
    // next step, so that the frames of a step are all queued when the task goes on.
    void onDataNeededRun(std::vector<std::function<void()>> steps) {
        // The listener calls a copy of its hook: the count of steps taken lives outside it.
        auto next = std::make_shared<size_t>(0);
        listener->onDataNeededDo([steps = std::move(steps), next](Rondo::IAudioRender*) {
            if (*next < steps.size()) {
                steps[(*next)++]();
            }
        });
    }

    // Until the endpoint has played frames frames of sound from byte from on.
    bool waitForSound(size_t from, size_t frames) {
        const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (soundingFrames(capture->captured(stream), frameSize, silence, from).size() <
               frames * frameSize) {
            if (std::chrono::steady_clock::now() > watchdog) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    quarn::test::CTestListener* listener = nullptr;
    int32_t rate = 0;
    int32_t frameSize = 0;
    uint8_t silence = 0;
    StreamId stream = 0;
};

TEST_P(DsHostTest, TheEndpointPlaysWhatWasPushedWithSilenceOnlyWhereTheDeviceRanDry) {
    const HostCase& c = GetParam();
    rate = c.rate;
    frameSize = std::popcount(static_cast<uint32_t>(c.layout)) * bytesPerSample(c.sampleFormat);
    silence = c.sampleFormat == 2048 ? 0x80 : 0;
    makeEndpoint();
    ASSERT_EQ(createQuarn(&render), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleFormat, c.sampleFormat), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeySampleRate, c.rate), 0);
    ASSERT_EQ(setValue(*render, Zentra::kKeyLayout, c.layout), 0);
    listener = quarn::test::CTestListener::create();
    ASSERT_EQ(render->setListener(listener), 0);
    ASSERT_EQ(render->open(), 0);
    stream = endpoint->streams().back();

    size_t mark = 0;  // bytes played before the run under test
    if (c.restart) {
        const int32_t lead = rate / 5;
        const std::vector<uint8_t> series = quarn::test::soundingSeries(
            static_cast<size_t>(lead), static_cast<size_t>(frameSize), silence, 7);
        onDataNeededRun({[&] { pushRange(series, 0, lead, rate / 100, rate / 100); }});
        ASSERT_EQ(render->setPlaying(true), 0);
        ASSERT_TRUE(waitForSound(0, static_cast<size_t>(lead)));
        ASSERT_EQ(render->setPlaying(false), 0);
        // The task has ended and the engine was reset: the device stands still.
        const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (endpoint->truth(stream).started) {
            ASSERT_LT(std::chrono::steady_clock::now(), watchdog) << "the device was not stopped";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::vector<uint8_t> played = capture->captured(stream);
        mark = played.size();
        EXPECT_TRUE(soundingFrames(played, frameSize, silence) == series);
    }

    const int32_t total = rate * 3 / 10;  // 300 ms
    const int32_t half = total / 2;
    const std::vector<uint8_t> pushed = quarn::test::soundingSeries(
        static_cast<size_t>(total), static_cast<size_t>(frameSize), silence);
    if (c.stall) {
        // The second time the task asks for data, with at most a buffer in the ring and half a
        // buffer queued, it stays away for 250 ms and then brings the rest.
        onDataNeededRun({[&] { pushRange(pushed, 0, half, c.firstSamples, c.frameSamples); },
                         [&] {
                             std::this_thread::sleep_for(std::chrono::milliseconds(250));
                             pushRange(pushed, half, total, c.firstSamples, c.frameSamples);
                         }});
    } else {
        onDataNeededRun({[&] { pushRange(pushed, 0, total, c.firstSamples, c.frameSamples); }});
    }
    ASSERT_EQ(render->setPlaying(true), 0);
    ASSERT_TRUE(waitForSound(mark, static_cast<size_t>(total))) << "frames were lost";
    // A lap of the ring more, in which anything written behind the cursor would play again.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(render->setPlaying(false), 0);
    listener->onDataNeededDo(nullptr);
    ASSERT_EQ(render->close(), 0);

    const std::vector<uint8_t> played = capture->captured(stream);
    EXPECT_TRUE(soundingFrames(played, frameSize, silence, mark) == pushed)
        << "what played is not what was pushed, in order";
    const size_t gap = quarn::test::silenceWithin(played, frameSize, silence, mark);
    // The device took a whole period when the first frame started it.
    EXPECT_GE(gap, static_cast<size_t>(rate / 100 - c.firstSamples));
    if (c.stall) {
        // At most a buffer and a half of sound for 250 ms.
        EXPECT_GE(gap, static_cast<size_t>(rate / 10));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShortFirstFrames, DsHostTest,
    ::testing::Values(
        HostCase{"U8Mono155Of7ms", 2048, 22050, 4, 155, 155, false, false},
        HostCase{"S16Stereo100Of1ms", 2049, 48000, 3, 100, 48, false, false},
        HostCase{"U8Stereo300Of150ms", 2048, 44100, 3, 300, 6615, false, false},
        HostCase{"S16Mono50Of10ms", 2049, 11025, 4, 50, 110, false, false},
        HostCase{"S16Stereo479Of20msAfterRestart", 2049, 48000, 3, 479, 960, false, true},
        HostCase{"U8Mono155Of7msAfterRestart", 2048, 22050, 4, 155, 155, false, true}),
    [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    StalledTask, DsHostTest,
    ::testing::Values(HostCase{"S16Stereo100Of10ms", 2049, 48000, 3, 100, 480, true, false},
                      HostCase{"U8Mono155Of1msAfterRestart", 2048, 22050, 4, 155, 22, true, true},
                      HostCase{"U8Stereo300Of150ms", 2048, 44100, 3, 300, 6615, true, false}),
    [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

}  // namespace
