/*
 * Drives simulated endpoints by hand and checks what they take from a stream, when they take it
 * and what reaches the back end. Time moves only through advance() on a manual clock, so each
 * expected count follows from the rate, the period and the steps made. A stream is attached,
 * filled and started; after each step the test reads the counters from truth() and the bytes from
 * the capture back end. The second half plays small samples through an endpoint without periods to
 * check the gain for each sample format.
 */
#include "quarn_platform/endpoint.h"

#include <gtest/gtest.h>

#include "test_stream.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

// attachStream() has to come first in a test, since it makes the endpoint and the stream that
// queueFrames() works on.
class EndpointTest : public ::testing::Test {
protected:
    // A manual-clock endpoint with a capture back end and one stream of 16-bit stereo at rate.
    StreamId attachStream(DWORD rate, std::chrono::nanoseconds period = 10ms) {
        DeviceDescription description = defaultDeviceDescription();
        description.period = period;
        endpoint = Endpoint::create(description, ClockMode::manual, capture);
        stream = std::make_shared<QueueStream>(makeExtensibleFormat(SampleType::pcm, 16, rate, 3));
        return endpoint->attach(stream);
    }

    // A frame is 4 bytes, two channels of 16 bits. The copy kept for comparison holds the last
    // call's bytes only, so a test that compares against it queues once.
    void queueFrames(size_t frames) {
        auto guard = endpoint->lock();
        stream->queue(queued = countingBytes(frames * 4));
    }

    std::shared_ptr<CaptureBackEnd> capture = std::make_shared<CaptureBackEnd>();
    std::shared_ptr<Endpoint> endpoint;
    std::shared_ptr<QueueStream> stream;
    std::vector<uint8_t> queued;
};

// Periods are taken at 0, 10, 20 and 30 ms, so four are gone at the end: 4 * 480 = 1920 of the
// 2000 queued frames, which leaves none of them short.
TEST_F(EndpointTest, TakesOnePeriodAtTheStartAndOneAtEachBoundary) {
    const StreamId id = attachStream(48000);
    queueFrames(2000);
    endpoint->start(id);
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 480u);
    endpoint->advance(9ms);
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 480u);
    endpoint->advance(1ms);
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 960u);
    endpoint->advance(20ms);
    const StreamTruth truth = endpoint->truth(id);
    EXPECT_EQ(truth.framesPlayed, 1920u);
    EXPECT_EQ(truth.glitches, 0u);
    const std::vector<uint8_t> played = capture->captured(id);
    ASSERT_EQ(played.size(), 1920u * 4);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), queued.begin()));
}

// The start takes 480 of the 500 frames. The boundary at 10 ms finds the last 20 and fills up with
// 460 frames of silence.
TEST_F(EndpointTest, AShortPeriodPlaysWhatItHasThenSilenceAndCountsAGlitch) {
    const StreamId id = attachStream(48000);
    queueFrames(500);
    endpoint->start(id);
    endpoint->advance(10ms);
    StreamTruth truth = endpoint->truth(id);
    EXPECT_EQ(truth.framesPlayed, 500u);
    EXPECT_EQ(truth.silentFrames, 460u);
    EXPECT_EQ(truth.glitches, 1u);
    const std::vector<uint8_t> played = capture->captured(id);
    ASSERT_EQ(played.size(), 960u * 4);
    EXPECT_TRUE(std::equal(queued.begin(), queued.end(), played.begin()));
    // The 500 real frames end at byte 2000, and the filler follows. captured() includes that
    // filler, while supplied() returns just the stream's own bytes.
    EXPECT_TRUE(std::all_of(played.begin() + 2000, played.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(capture->supplied(id), queued);
    // This period finds the queue empty from its first frame and still counts as one more glitch,
    // because the stream has played before.
    endpoint->advance(10ms);
    EXPECT_EQ(endpoint->truth(id).glitches, 2u);
    EXPECT_EQ(endpoint->glitches(id), 2u);
    EXPECT_EQ(endpoint->glitches(id + 1), 0u);  // no such stream
}

// Four periods pass at 0, 10, 20 and 30 ms with nothing queued. They count as silence and as
// lead-in, but not as glitches.
TEST_F(EndpointTest, SilenceBeforeTheFirstFrameIsNoGlitch) {
    const StreamId id = attachStream(48000);
    endpoint->start(id);
    endpoint->advance(30ms);
    StreamTruth truth = endpoint->truth(id);
    EXPECT_EQ(truth.glitches, 0u);
    EXPECT_EQ(truth.silentFrames, 4u * 480);
    EXPECT_EQ(truth.leadInFrames, 4u * 480);
    queueFrames(500);
    endpoint->advance(10ms);
    truth = endpoint->truth(id);
    EXPECT_EQ(truth.framesPlayed, 480u);
    EXPECT_EQ(truth.glitches, 0u);
    endpoint->advance(10ms);  // 20 frames, then the first glitch: no more lead-in
    truth = endpoint->truth(id);
    EXPECT_EQ(truth.glitches, 1u);
    EXPECT_EQ(truth.leadInFrames, 4u * 480);
    // The four lead-in periods and the 460 frames missing from the last one: 1920 + 460 = 2380.
    EXPECT_EQ(truth.silentFrames, 5u * 480 - 20);
}

TEST_F(EndpointTest, PositionIncludesTheFractionOfTheCurrentPeriod) {
    const StreamId id = attachStream(48000);
    queueFrames(4800);
    endpoint->advance(3ms);  // the stream's grid begins at its start, not at the endpoint's
    endpoint->start(id);
    EXPECT_DOUBLE_EQ(endpoint->truth(id).position, 0.0);
    endpoint->advance(2500us);
    EXPECT_DOUBLE_EQ(endpoint->truth(id).position, 120.0);
    endpoint->advance(10ms);
    EXPECT_DOUBLE_EQ(endpoint->truth(id).position, 600.0);
}

TEST_F(EndpointTest, PeriodsOfAFractionalFrameCountAddUpExactly) {
    const StreamId id = attachStream(11025);  // 110.25 frames per 10 ms
    queueFrames(11025);
    endpoint->start(id);
    endpoint->advance(30ms);  // periods 0 to 3 taken: frames through 40 ms
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 441u);
    endpoint->advance(960ms);  // periods through 990 ms taken: frames through 1 s
    // These are 100 periods, counting the one at the start. Cutting each to 110 frames would give
    // 11000, so the quarter frames have to be carried along.
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 11025u);
}

TEST_F(EndpointTest, StopFreezesThePositionAndStartResumesIt) {
    const StreamId id = attachStream(48000);
    queueFrames(48000);
    endpoint->start(id);
    endpoint->advance(15ms);
    endpoint->stop(id);
    const StreamTruth stopped = endpoint->truth(id);
    EXPECT_FALSE(stopped.started);
    // The position follows the time played, 15 ms * 48 = 720, although the two periods taken so
    // far already hold 960 frames.
    EXPECT_DOUBLE_EQ(stopped.position, 720.0);
    EXPECT_EQ(stopped.framesPlayed, 960u);
    endpoint->advance(100ms);
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 960u);
    endpoint->start(id);
    endpoint->advance(5ms);
    const StreamTruth resumed = endpoint->truth(id);
    EXPECT_EQ(resumed.framesPlayed, 1440u);
    EXPECT_DOUBLE_EQ(resumed.position, 720.0 + 240.0);
}

// With a period of 0 nothing is taken ahead at the start, and each step takes just the frames of
// its own time. After 1501 ms that is 72048 frames: 48000 from the queue and 24048 of silence, and
// the position counts both.
TEST_F(EndpointTest, AnIdealDeviceConsumesContinuously) {
    const StreamId id = attachStream(48000, 0ms);
    queueFrames(48000);
    endpoint->start(id);
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 0u);
    endpoint->advance(1ms);
    EXPECT_EQ(endpoint->truth(id).framesPlayed, 48u);
    endpoint->advance(1500ms);  // more than the queue: taken in pieces, the rest silence
    const StreamTruth truth = endpoint->truth(id);
    EXPECT_EQ(truth.framesPlayed, 48000u);
    EXPECT_EQ(truth.silentFrames, 48u * 1501 - 48000);
    EXPECT_DOUBLE_EQ(truth.position, 48.0 * 1501);
}

TEST_F(EndpointTest, DetachedStreamsReportNothingAndPlayNoMore) {
    const StreamId id = attachStream(48000);
    queueFrames(4800);
    endpoint->start(id);
    endpoint->detach(id);
    EXPECT_FALSE(endpoint->truth(id).attached);
    EXPECT_TRUE(endpoint->streams().empty());
    endpoint->advance(50ms);
    // The back end keeps what it received before the detach, here the one period taken at the
    // start.
    EXPECT_EQ(capture->captured(id).size(), 480u * 4);
}

TEST_F(EndpointTest, RealTimeClockRefusesManualSteps) {
    auto realTime = Endpoint::create(defaultDeviceDescription(), ClockMode::realTime, nullptr);
    EXPECT_FALSE(realTime->advance(1ms));
    // Called for the manual endpoint it makes, which takes steps but refuses a negative one.
    attachStream(48000);
    EXPECT_FALSE(endpoint->advance(-1ms));
}

// What the endpoint plays is scaled by the stream's gain; exactly 1 leaves the bytes as they are.
struct GainCase {
    SampleType type;
    WORD bits;
    float gain;
    // Raw sample bytes, low byte first. Both vectors have the same length in each case, since the
    // gain changes values and not their number.
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

class GainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainTest, ScalesWhatIsPlayed) {
    const GainCase& param = GetParam();
    auto capture = std::make_shared<CaptureBackEnd>();
    DeviceDescription description = defaultDeviceDescription();
    // Without periods the endpoint takes exactly the time stepped, so no silence is added behind
    // the few samples.
    description.period = 0ms;
    auto endpoint = Endpoint::create(description, ClockMode::manual, capture);
    auto stream =
        std::make_shared<QueueStream>(makeExtensibleFormat(param.type, param.bits, 1000, 4));
    const StreamId id = endpoint->attach(stream);
    stream->queue(param.in);
    stream->setGain(param.gain);
    endpoint->start(id);
    // One channel at 1000 Hz makes each sample last 1 ms, so the step in milliseconds is the
    // number of samples: 4 bytes of 16 bits are 2 ms.
    endpoint->advance(std::chrono::milliseconds(param.in.size() / (param.bits / 8)));
    EXPECT_EQ(capture->captured(id), param.out);
}

std::vector<uint8_t> floatBytes(std::initializer_list<float> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Halves are rounded, not cut off: 32767 * 0.5 = 16383.5 becomes 16384, the bytes 0x00, 0x40.
// Samples of 8 bits are scaled around their midpoint 128, so 255 gives 128 + 63.5, rounded to 192,
// and a gain of 0 gives 128 instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, GainTest,
    ::testing::Values(
        GainCase{SampleType::pcm, 16, 1.0f, {0x01, 0x80, 0xff, 0x7f}, {0x01, 0x80, 0xff, 0x7f}},
        GainCase{SampleType::pcm, 16, 0.5f, {0x00, 0x80, 0xff, 0x7f}, {0x00, 0xc0, 0x00, 0x40}},
        GainCase{SampleType::pcm, 16, 0.0f, {0x00, 0x80, 0xff, 0x7f}, {0, 0, 0, 0}},
        GainCase{SampleType::pcm, 8, 0.5f, {0, 128, 255}, {64, 128, 192}},
        GainCase{SampleType::pcm, 8, 0.0f, {0, 255}, {128, 128}},
        GainCase{SampleType::pcm,
                 32,
                 0.5f,
                 {0, 0, 0, 0x80, 0xfe, 0xff, 0xff, 0x7f},
                 {0, 0, 0, 0xc0, 0xff, 0xff, 0xff, 0x3f}},
        GainCase{SampleType::ieeeFloat, 32, 0.25f, floatBytes({1.0f, -0.5f}),
                 floatBytes({0.25f, -0.125f})},
        GainCase{SampleType::ieeeFloat, 32, 1.0f, floatBytes({1.5f, -2.0f}),
                 floatBytes({1.5f, -2.0f})}));

}  // namespace
