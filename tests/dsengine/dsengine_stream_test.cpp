// Opening, padding, writing, reset and close of the stream buffer, on a manual clock with the
// default 10 ms device period and a padding that falls in whole periods, as a hardware device's
// does: at 48000 Hz a period is 480 frames, and the buffer of 100 ms holds 4800 frames (19200
// bytes of 16-bit stereo).

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ds_engine_fixture.h"

namespace {

using QuarnPlatform::defaultDeviceDescription;
using QuarnPlatform::DeviceDescription;
using QuarnPlatform::Faults::calls;
using QuarnPlatform::Faults::Repeat;
using QuarnPlatform::Faults::set;
using Texts = std::vector<std::string>;

constexpr uint32_t kPeriod = 480;
constexpr uint32_t kBuffer = 4800;
constexpr uint32_t kRingBuffers = 5;  // the stream buffer's ring holds five buffers

class DsEngineStreamTest : public DsEngineFixture {
protected:
    void SetUp() override {
        DsEngineFixture::SetUp();
        DeviceDescription device = defaultDeviceDescription();
        device.paddingInPeriods = true;
        makeEndpoint(device);
    }
};

// --- a closed engine --------------------------------------------------------------------------

TEST_F(DsEngineStreamTest, AnEngineWithoutStreamRefusesTheStreamOperations) {
    makeEngine();
    const std::vector<uint8_t> frames = stereo16(1, 10);
    struct Row {
        const char* operation;
        int64_t result;
        int64_t expected;
    };
    const Row rows[] = {
        {"write", engine->write(frames.data(), 10), kEngineNotOpen},
        {"reset", engine->reset(), kEngineNotOpen},
        {"close", engine->close(), kEngineNotOpen},
        {"getPadding", engine->getPadding(), 0},
        {"getBufferSize before the first open", engine->getBufferSize(), 0},
        {"setVolume", ds().setVolume(0.5f), kEngineOk},
        {"setMute", ds().setMute(true), kEngineOk},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.result, row.expected) << row.operation;
    }
    EXPECT_TRUE(log->texts().empty());
}

// --- open -------------------------------------------------------------------------------------

TEST_F(DsEngineStreamTest, OpenMakesAStoppedBufferOfTheGivenLength) {
    openEngine(kStereo16At48k);
    EXPECT_EQ(engine->getBufferSize(), kBuffer);
    EXPECT_EQ(ring().bufferBytes, kRingBuffers * kBuffer * 4);
    EXPECT_FALSE(playing());
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_TRUE(log->texts().empty());

    // After close the size of the last buffer stays.
    ASSERT_EQ(engine->close(), kEngineOk);
    EXPECT_EQ(engine->getBufferSize(), kBuffer);
    EXPECT_EQ(engine->getPadding(), 0u);
}

TEST_F(DsEngineStreamTest, OpenGoesOnWhenThePrimaryBufferRefusesTheFormat) {
    makeEngine();
    set("IDirectSoundBuffer::SetFormat", kFailure);
    EXPECT_EQ(engine->open(kStereo16At48k, 100), kEngineOk);
    EXPECT_EQ(log->texts(), Texts{std::string("Cannot set primary buffer format ") + kFailureText +
                                  " using standard setting (bad quality)"});
    EXPECT_EQ(engine->getBufferSize(), kBuffer);
}

TEST_F(DsEngineStreamTest, AStreamBufferThatCannotBeMadeLeavesTheEngineNotOpen) {
    makeEngine();
    set("IDirectSound8::CreateSoundBuffer", kFailure, Repeat::once);
    EXPECT_EQ(engine->open(kStereo16At48k, 100), kEnginePlatformError);
    EXPECT_EQ(log->texts(),
              Texts{std::string("Cannot create secondary (stream)buffer ") + kFailureText});
    const std::vector<uint8_t> frames = stereo16(1, 10);
    EXPECT_EQ(engine->write(frames.data(), 10), kEngineNotOpen);
    EXPECT_EQ(engine->close(), kEngineNotOpen);
    EXPECT_EQ(engine->open(kStereo16At48k, 100), kEngineOk);  // still set up
}

TEST_F(DsEngineStreamTest, ARateTheDeviceCannotPlayIsRefusedByTheDevice) {
    DeviceDescription device = defaultDeviceDescription();
    device.maxSecondaryRate = 96000;
    makeEndpoint(device);
    makeEngine();
    EXPECT_EQ(engine->open({kSampleS16, 192000, 3}, 100), kEnginePlatformError);
    EXPECT_EQ(log->texts().back(), "Cannot create secondary (stream)buffer -2147024809");
}

struct Refusal {
    const char* name;
    AudioFormat format;
    int64_t bufferMs;
};

class DsEngineOpenRefusalTest : public DsEngineFixture,
                                public ::testing::WithParamInterface<Refusal> {};

// Nothing that gives no buffer reaches the device, and nothing divides by a zero frame size.
TEST_P(DsEngineOpenRefusalTest, RefusesWithSixAndStaysClosed) {
    makeEngine();
    const uint32_t created = calls("IDirectSound8::CreateSoundBuffer");
    EXPECT_EQ(engine->open(GetParam().format, GetParam().bufferMs), kEngineUnsupported);
    EXPECT_EQ(calls("IDirectSound8::CreateSoundBuffer"), created);
    EXPECT_EQ(engine->getBufferSize(), 0u);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->reset(), kEngineNotOpen);
    EXPECT_TRUE(log->texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, DsEngineOpenRefusalTest,
    ::testing::Values(Refusal{"UnknownCode", {7, 48000, 3}, 100},
                      Refusal{"NoChannel", {kSampleS16, 48000, 0}, 100},
                      Refusal{"OnlyTopCentre", {kSampleS16, 48000, 2048}, 100},
                      Refusal{"ZeroRate", {kSampleS16, 0, 3}, 100},
                      Refusal{"NegativeRate", {kSampleS16, -44100, 3}, 100},
                      Refusal{"NoTime", {kSampleS16, 48000, 3}, 0},
                      Refusal{"NegativeTime", {kSampleS16, 48000, 3}, -100},
                      Refusal{"LessThanAFrame", {kSampleS16, 100, 3}, 1},
                      Refusal{"TooLongForDirectSound", {kSampleF32, 192000, 63}, 1'000'000},
                      Refusal{"TooLongForAnyArithmetic",
                              {kSampleF32, 192000, 63},
                              std::numeric_limits<int64_t>::max()}),
    CaseName());

TEST_F(DsEngineStreamTest, BufferBytesAreComputedInSixtyFourBitsAndTruncated) {
    makeEngine();
    // 44.1 frames of 6 bytes in 1 ms: 264.6 bytes, truncated to 264.
    ASSERT_EQ(engine->open({kSampleS16, 44100, 7}, 1), kEngineOk);
    EXPECT_EQ(ring().bufferBytes, kRingBuffers * 264u);
    EXPECT_EQ(engine->getBufferSize(), 44u);
    ASSERT_EQ(engine->close(), kEngineOk);
    // 24 bytes x 192000 Hz x 1000 ms overflows 32 bits on the way to 4608000 bytes.
    ASSERT_EQ(engine->open({kSampleF32, 192000, 63}, 1000), kEngineOk);
    EXPECT_EQ(ring().bufferBytes, kRingBuffers * 4'608'000u);
    EXPECT_EQ(engine->getBufferSize(), 192'000u);
}

TEST_F(DsEngineStreamTest, OpeningTwiceReplacesTheStreamBuffer) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 1000)));
    const QuarnPlatform::StreamId first = streamId();
    ASSERT_EQ(engine->open(kStereo16At48k, 50), kEngineOk);
    EXPECT_NE(streamId(), first);
    EXPECT_EQ(endpoint->streams().size(), 1u);  // the first no longer plays
    EXPECT_EQ(engine->getBufferSize(), kBuffer / 2);
    EXPECT_EQ(engine->getPadding(), 0u);

    // A second open that fails leaves no stream behind.
    EXPECT_EQ(engine->open({7, 48000, 3}, 100), kEngineUnsupported);
    EXPECT_TRUE(endpoint->streams().empty());
    EXPECT_EQ(engine->close(), kEngineNotOpen);
}

// --- write and padding ------------------------------------------------------------------------

// On a device whose padding counts every frame not yet heard, the play cursor names the byte being
// heard: the padding runs down smoothly within a period.
TEST_F(DsEngineStreamTest, OnADeviceThatCountsWhatItHasNotPlayedThePaddingRunsDownSmoothly) {
    makeEndpoint(defaultDeviceDescription());
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 2000)));
    EXPECT_EQ(engine->getPadding(), 2000u);  // a period taken, none of it heard
    advanceMs(5);
    EXPECT_EQ(engine->getPadding(), 2000 - kPeriod / 2);
    advanceMs(5);
    EXPECT_EQ(engine->getPadding(), 2000 - kPeriod);
    advanceMs(2);
    EXPECT_EQ(engine->getPadding(), 2000 - kPeriod - 96);
}

TEST_F(DsEngineStreamTest, TheFirstWriteStartsLoopingPlayback) {
    openEngine(kStereo16At48k);
    const std::vector<uint8_t> frames = stereo16(1, 2000);
    ASSERT_TRUE(writeFrames(frames));
    EXPECT_TRUE(playing());
    // The device takes its first period at the start.
    EXPECT_EQ(engine->getPadding(), 2000 - kPeriod);
    advanceMs(10);
    EXPECT_EQ(engine->getPadding(), 2000 - 2 * kPeriod);
    advanceMs(5);  // padding falls in period steps
    EXPECT_EQ(engine->getPadding(), 2000 - 2 * kPeriod);
    const std::vector<uint8_t> expected(frames.begin(), frames.begin() + 2 * kPeriod * 4);
    EXPECT_EQ(played(), expected);
    EXPECT_TRUE(log->texts().empty());
}

TEST_F(DsEngineStreamTest, AWriteThatIsTooLargeChangesNothing) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 3000)));
    const uint32_t padding = engine->getPadding();
    const uint32_t room = kBuffer - padding;
    const std::vector<uint8_t> more = stereo16(3001, room + 1);
    const uint32_t locks = calls("IDirectSoundBuffer::Lock");
    EXPECT_EQ(engine->write(more.data(), room + 1), kEngineShortList);
    EXPECT_EQ(calls("IDirectSoundBuffer::Lock"), locks);
    EXPECT_EQ(engine->getPadding(), padding);
    EXPECT_EQ(engine->write(more.data(), room), kEngineOk);
}

TEST_F(DsEngineStreamTest, AFrameCountWhoseByteCountOverflowsIsNoRoom) {
    openEngine(kStereo16At48k);
    const std::vector<uint8_t> frames = stereo16(1, 4);
    // 0x40000001 frames of 4 bytes would be 4 bytes in 32 bits.
    EXPECT_EQ(engine->write(frames.data(), 0x40000001u), kEngineShortList);
    EXPECT_EQ(engine->write(frames.data(), std::numeric_limits<uint32_t>::max()), kEngineShortList);
    EXPECT_FALSE(playing());
}

TEST_F(DsEngineStreamTest, AnEmptyWriteDoesNotStartTheDevice) {
    openEngine(kStereo16At48k);
    EXPECT_EQ(engine->write(nullptr, 0), kEngineOk);
    EXPECT_FALSE(playing());
    EXPECT_EQ(engine->write(nullptr, 10), kEngineBadArgument);
    EXPECT_FALSE(playing());
}

// The padding is the whole buffer while the writes are a buffer ahead of the device, and nothing
// once the device has played everything written. A device that then runs on past the writes, for
// longer than the buffer, plays silence, never an old lap of the ring; meanwhile the next write's
// place stays a period past its write cursor, and the padding is that period.
TEST_F(DsEngineStreamTest, ThePaddingIsTheWholeBufferOnlyWhileTheWritesAreAheadAndSilenceFollows) {
    openEngine(kStereo16At48k);
    const std::vector<uint8_t> first = stereo16(1, kBuffer);
    ASSERT_TRUE(writeFrames(first));
    EXPECT_EQ(engine->getPadding(), kBuffer - kPeriod);
    advanceMs(90);  // ten periods in all: everything played
    EXPECT_EQ(ring().playCursor, kBuffer * 4);
    EXPECT_EQ(engine->getPadding(), 0u);

    const std::vector<uint8_t> second = stereo16(kBuffer + 1, kBuffer);
    ASSERT_TRUE(writeFrames(second));
    EXPECT_EQ(engine->getPadding(), kBuffer);
    EXPECT_EQ(engine->write(second.data(), 1), kEngineShortList);
    advanceMs(100);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(played(), both);
    EXPECT_EQ(ring().underruns, 0u);
    EXPECT_EQ(ds().underruns(), 0u);

    // Looked at now and then, as the playback task does while it waits for data.
    for (int look = 0; look < 8; ++look) {
        advanceMs(50);
        EXPECT_EQ(engine->getPadding(), kPeriod);
    }
    const std::vector<uint8_t> after = played();
    ASSERT_EQ(after.size(), both.size() + size_t{8} * 50 * 48 * 4);
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(both.size()), after.end(),
                            [](uint8_t byte) { return byte == 0; }))
        << "the ring played an old lap after the writes";
}

// The write position wraps with the ring: a write that ends exactly at the end leaves it at 0,
// one that wraps leaves it at the length written at the start. What the device plays over many
// wraps is exactly what was written, in order, with nothing played twice.
TEST_F(DsEngineStreamTest, WritesWrapAroundTheRingWithoutLosingAFrame) {
    openEngine(kStereo16At48k);
    std::vector<uint8_t> written;
    uint32_t next = 1;
    auto writeRoom = [&](uint32_t limit) {
        const uint32_t frames = std::min(kBuffer - engine->getPadding(), limit);
        const std::vector<uint8_t> bytes = stereo16(next, frames);
        ASSERT_EQ(engine->write(bytes.data(), frames), kEngineOk);
        written.insert(written.end(), bytes.begin(), bytes.end());
        next += frames;
    };
    writeRoom(kBuffer - 800);  // ends 800 frames short of the end
    advanceMs(20);
    writeRoom(800);  // ends exactly at the end
    advanceMs(10);
    writeRoom(kBuffer);  // from 0 up to the play cursor
    EXPECT_EQ(engine->getPadding(), kBuffer);
    for (int step = 0; step < 40; ++step) {  // about eight more wraps, in uneven pieces
        advanceMs(10 + 10 * (step % 3));
        writeRoom(kBuffer - 123 * (step % 5));
    }
    EXPECT_EQ(ring().underruns, 0u);
    const std::vector<uint8_t> heard = played();
    ASSERT_LE(heard.size(), written.size());
    EXPECT_GT(heard.size(), size_t{7} * kBuffer * 4);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), written.begin()));
}

// A buffer whose size is no whole number of frames: frames straddle its end, byte by byte.
TEST_F(DsEngineStreamTest, ABufferOfNoWholeNumberOfFramesStillPlaysInOrder) {
    openEngine({kSampleS16, 22053, 3});  // 8821.2 bytes in 100 ms: 8821
    ASSERT_EQ(ring().bufferBytes, kRingBuffers * 8821u);
    ASSERT_EQ(engine->getBufferSize(), 2205u);
    std::vector<uint8_t> written;
    uint32_t next = 1;
    for (int step = 0; step < 30; ++step) {
        const uint32_t frames = engine->getBufferSize() - engine->getPadding();
        const std::vector<uint8_t> bytes = stereo16(next, frames);
        ASSERT_EQ(engine->write(bytes.data(), frames), kEngineOk);
        written.insert(written.end(), bytes.begin(), bytes.end());
        next += frames;
        advanceMs(30);
    }
    EXPECT_EQ(ring().underruns, 0u);
    const std::vector<uint8_t> heard = played();
    EXPECT_GT(heard.size(), size_t{5} * 8821);
    ASSERT_LE(heard.size(), written.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), written.begin()));
}

TEST_F(DsEngineStreamTest, ALostBufferIsRestoredOnceAndLockedAgain) {
    openEngine(kStereo16At48k);
    set("IDirectSoundBuffer::Lock", DSERR_BUFFERLOST, Repeat::once);
    const std::vector<uint8_t> frames = stereo16(1, 1000);
    ASSERT_TRUE(writeFrames(frames));
    EXPECT_EQ(calls("IDirectSoundBuffer::Restore"), 1u);
    // The third lock silences the rest of the ring before the start.
    EXPECT_EQ(calls("IDirectSoundBuffer::Lock"), 3u);
    EXPECT_TRUE(playing());
    EXPECT_EQ(engine->getPadding(), 1000 - kPeriod);
}

struct LostWrite {
    const char* name;
    const char* call;
    HRESULT result;
    uint32_t restores;
};

class DsEngineLostWriteTest : public DsEngineFixture,
                              public ::testing::WithParamInterface<LostWrite> {};

// The write reports success, the frames are lost, and the device is not started.
TEST_P(DsEngineLostWriteTest, DropsTheFramesSilently) {
    openEngine(kStereo16At48k);
    set(GetParam().call, GetParam().result);
    const std::vector<uint8_t> frames = stereo16(1, 1000);
    EXPECT_EQ(engine->write(frames.data(), 1000), kEngineOk);
    EXPECT_EQ(calls("IDirectSoundBuffer::Restore"), GetParam().restores);
    EXPECT_FALSE(playing());
    EXPECT_EQ(calls("IDirectSoundBuffer::Play"), 0u);
    EXPECT_TRUE(log->texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DsEngineLostWriteTest,
    ::testing::Values(LostWrite{"LockFails", "IDirectSoundBuffer::Lock", kFailure, 0},
                      LostWrite{"StaysLost", "IDirectSoundBuffer::Lock", DSERR_BUFFERLOST, 1},
                      LostWrite{"UnlockFails", "IDirectSoundBuffer::Unlock", kFailure, 0}),
    CaseName());

TEST_F(DsEngineStreamTest, AFailedLockLeavesTheWritePositionWhereItWas) {
    openEngine(kStereo16At48k);
    set("IDirectSoundBuffer::Lock", kFailure, Repeat::once);
    ASSERT_TRUE(writeFrames(stereo16(1, 1000)));  // lost
    const std::vector<uint8_t> frames = stereo16(1, 1000);
    ASSERT_TRUE(writeFrames(frames));
    advanceMs(10);
    EXPECT_EQ(played(), std::vector<uint8_t>(frames.begin(), frames.begin() + 2 * kPeriod * 4));
}

TEST_F(DsEngineStreamTest, AFailedStartIsReportedAndTheFramesStayWritten) {
    openEngine(kStereo16At48k);
    set("IDirectSoundBuffer::Play", kFailure, Repeat::once);
    const std::vector<uint8_t> first = stereo16(1, 1000);
    EXPECT_EQ(engine->write(first.data(), 1000), kEnginePlatformError);
    EXPECT_EQ(log->texts(), Texts{std::string("Cannot start playing ") + kFailureText});
    EXPECT_FALSE(playing());
    EXPECT_EQ(engine->getPadding(), 0u);  // stopped

    const std::vector<uint8_t> second = stereo16(1001, 1000);
    ASSERT_TRUE(writeFrames(second));
    EXPECT_TRUE(playing());
    advanceMs(30);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(played(), std::vector<uint8_t>(both.begin(), both.begin() + 4 * kPeriod * 4));
}

// A cursor of 0 would count as most of a lap played: a failed read counts as no progress.
TEST_F(DsEngineStreamTest, AnUnreadablePlayCursorIsLoggedAndCountsNoProgress) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 2000)));
    advanceMs(10);
    EXPECT_EQ(engine->getPadding(), 2000 - 2 * kPeriod);
    set("IDirectSoundBuffer::GetCurrentPosition", kFailure, Repeat::once);
    advanceMs(10);
    EXPECT_EQ(engine->getPadding(), 2000 - 2 * kPeriod);
    EXPECT_EQ(log->texts(), Texts{std::string("GetCurrentPadding Error: ") + kFailureText});
    EXPECT_EQ(engine->getPadding(), 2000 - 3 * kPeriod);
}

// --- reset and close --------------------------------------------------------------------------

TEST_F(DsEngineStreamTest, ResetStopsRewindsAndTheNextWriteStartsFromTheTop) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 3000)));
    advanceMs(20);
    EXPECT_EQ(engine->reset(), kEngineOk);
    EXPECT_FALSE(playing());
    EXPECT_EQ(ring().playCursor, 0u);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->reset(), kEngineOk);  // stopped already

    const size_t before = played().size();
    const std::vector<uint8_t> frames = stereo16(5001, 1000);
    ASSERT_TRUE(writeFrames(frames));
    EXPECT_EQ(engine->getPadding(), 1000 - kPeriod);
    const std::vector<uint8_t> heard = played();
    EXPECT_EQ(
        std::vector<uint8_t>(heard.begin() + static_cast<std::ptrdiff_t>(before), heard.end()),
        std::vector<uint8_t>(frames.begin(), frames.begin() + kPeriod * 4));
}

TEST_F(DsEngineStreamTest, ResetReportsTheLastCallThatFailed) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 3000)));
    set("IDirectSoundBuffer::Stop", kFailure, Repeat::once);
    EXPECT_EQ(engine->reset(), kEnginePlatformError);
    EXPECT_EQ(calls("IDirectSoundBuffer::SetCurrentPosition"), 0u);
    EXPECT_TRUE(playing());

    set("IDirectSoundBuffer::SetCurrentPosition", kFailure, Repeat::once);
    EXPECT_EQ(engine->reset(), kEnginePlatformError);
    EXPECT_FALSE(playing());
    EXPECT_TRUE(log->texts().empty());
}

TEST_F(DsEngineStreamTest, CloseStopsAndReleasesEverything) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 3000)));
    set("IDirectSoundBuffer::Stop", kFailure, Repeat::once);  // not looked at
    EXPECT_EQ(engine->close(), kEngineOk);
    EXPECT_TRUE(endpoint->streams().empty());
    EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
    EXPECT_EQ(engine->close(), kEngineNotOpen);
    EXPECT_EQ(engine->write(stereo16(1, 1).data(), 1), kEngineNotOpen);

    // Open again: the device is set up anew.
    EXPECT_EQ(engine->open(kStereo16At48k, 100), kEngineOk);
    EXPECT_EQ(log->texts(), Texts{"DirectSound initialized."});
}

TEST_F(DsEngineStreamTest, ReleasingAnOpenEngineStopsItsStream) {
    openEngine(kStereo16At48k);
    ASSERT_TRUE(writeFrames(stereo16(1, 3000)));
    engine.reset();
    EXPECT_TRUE(endpoint->streams().empty());
    EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
}

}  // namespace
