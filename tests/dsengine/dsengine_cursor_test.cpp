// The play cursor passing the writes: a first write shorter than the period that the device takes
// at once, and a writer that stalls while the device goes on round the ring. Driven on the manual
// clock as the playback task drives the engine, so that each case plays out the same way every
// time; what the device played is compared with what was written once its silence is taken out.

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "ds_engine_fixture.h"
#include "sounding_frames.h"

namespace {

using quarn::test::soundingFrames;
using quarn::test::soundingSeries;

uint32_t frameBytes(const AudioFormat& format) {
    const auto channels =
        static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(format.layout)));
    return channels * (format.sampleFormat == kSampleU8 ? 1 : 2);
}

uint8_t silenceOf(const AudioFormat& format) {
    return format.sampleFormat == kSampleU8 ? 0x80 : 0;
}

// Silent frames in bytes from frame first on, up to the next frame that sounds.
size_t silenceAfter(const std::vector<uint8_t>& bytes, size_t first, uint32_t block,
                    uint8_t silence) {
    size_t frames = 0;
    for (size_t at = first * block; at + block <= bytes.size(); at += block, ++frames) {
        if (!quarn::test::isSilentFrame(bytes.data() + at, block, silence)) {
            break;
        }
    }
    return frames;
}

constexpr AudioFormat kU8Mono22050 = {kSampleU8, 22050, 4};      // 220 frames a period
constexpr AudioFormat kU8Stereo44100 = {kSampleU8, 44100, 3};    // 441
constexpr AudioFormat kS16Mono11025 = {kSampleS16, 11025, 4};    // 110, 2205 bytes of ring
constexpr AudioFormat kS16Stereo48000 = {kSampleS16, 48000, 3};  // 480

struct CursorCase {
    const char* name;
    AudioFormat format;
    uint32_t firstFrames;  // the first write, shorter than the device's first period
    uint32_t pieceMs;      // the writer's pieces after it
    uint32_t stallMs;      // once, in the middle: time the writer neither looks nor writes
    bool restart;          // after a run that was reset, instead of right after open
};

class DsEngineCursorTest : public DsEngineFixture,
                           public ::testing::WithParamInterface<CursorCase> {};

TEST_P(DsEngineCursorTest, WhatPlaysIsWhatWasWrittenWithSilenceOnlyWhereTheDeviceRanDry) {
    const CursorCase& c = GetParam();
    const uint32_t block = frameBytes(c.format);
    const uint8_t silence = silenceOf(c.format);
    const auto rate = static_cast<uint32_t>(c.format.sampleRate);
    const uint32_t period = rate / 100;  // what the device takes at its start
    openEngine(c.format);
    const uint32_t buffer = engine->getBufferSize();

    size_t mark = 0;  // bytes played before this run
    if (c.restart) {
        const std::vector<uint8_t> lead = soundingSeries(buffer, block, silence, 7);
        ASSERT_EQ(engine->write(lead.data(), buffer), kEngineOk);
        advanceMs(50);
        ASSERT_EQ(engine->reset(), kEngineOk);
        const std::vector<uint8_t> heard = played();
        mark = heard.size();
        ASSERT_LE(mark, lead.size());
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), lead.begin()));
    }

    const uint32_t total = rate * 2 / 5;  // 400 ms
    const std::vector<uint8_t> written = soundingSeries(total, block, silence);
    ASSERT_EQ(engine->write(written.data(), c.firstFrames), kEngineOk);
    // The device has taken a whole period at its start, more than was written: what is pending is
    // that period, and the next write goes where the device has not been (its next take is a
    // period away).
    EXPECT_EQ(engine->getPadding(), period);
    EXPECT_EQ(ds().underruns(), 1u);
    // The silence that it took is told once, for the clock: the frames written next are heard
    // that much later.
    uint64_t inserted = engine->takeInsertedSilence();
    EXPECT_EQ(inserted, period - c.firstFrames);
    EXPECT_EQ(engine->takeInsertedSilence(), 0u);

    // Like the playback task: keep the ring at least half full, in pieces.
    const uint32_t pieceFrames = std::max<uint32_t>(rate * c.pieceMs / 1000, 1);
    uint32_t next = c.firstFrames;
    uint32_t pieceLeft = 0;
    bool stalled = c.stallMs == 0;
    // Frames the device took in the stall beyond what was pending, give or take the part of a
    // period that it had taken and not played when the stall began.
    uint64_t dryInStall = 0;
    while (next < total) {
        uint32_t padding = engine->getPadding();
        if (padding < buffer / 2 && !stalled && next >= total / 2) {
            stalled = true;
            const uint64_t before = endpoint->truth(streamId()).framesPlayed;
            advanceMs(c.stallMs);
            dryInStall = endpoint->truth(streamId()).framesPlayed - before - padding;
            padding = engine->getPadding();
        }
        inserted += engine->takeInsertedSilence();
        if (padding < buffer / 2) {
            for (uint32_t room = buffer - padding; room > 0 && next < total;) {
                pieceLeft = pieceLeft == 0 ? pieceFrames : pieceLeft;
                const uint32_t frames = std::min({room, pieceLeft, total - next});
                ASSERT_EQ(engine->write(written.data() + size_t{next} * block, frames), kEngineOk);
                next += frames;
                room -= frames;
                pieceLeft -= frames;
            }
        }
        advanceMs(5);
    }
    advanceMs(200);  // plays out

    const std::vector<uint8_t> heard = played();
    EXPECT_TRUE(soundingFrames(heard, block, silence, mark) == written)
        << "what played is not what was written, in order";
    // The rest of the first period is the only silence before the stall.
    EXPECT_EQ(silenceAfter(heard, mark / block + c.firstFrames, block, silence),
              period - c.firstFrames);
    const size_t gap = quarn::test::silenceWithin(heard, block, silence, mark);
    const size_t stallGap = gap - (period - c.firstFrames);
    if (c.stallMs * rate / 1000 < buffer) {
        // The device was seen past the writes: the next write went a take past where it had
        // been, its next period's worth of silence more.
        const uint32_t clearOfTake = c.stallMs > 0 ? period : 0;
        EXPECT_GE(stallGap, dryInStall + clearOfTake);
        EXPECT_LE(stallGap, dryInStall + clearOfTake + period);
        EXPECT_EQ(ds().underruns(), c.stallMs > 0 ? 2u : 1u);
        EXPECT_EQ(inserted, gap) << "the silence told is not the silence heard between the writes";
    } else {
        // More than a lap: the cursor cannot tell how many it went round, and the writes may go on
        // from where they were, which costs at most one more lap of silence.
        EXPECT_GE(stallGap, dryInStall);
        EXPECT_LE(stallGap, dryInStall + period + buffer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ShortFirstWrites, DsEngineCursorTest,
    ::testing::Values(CursorCase{"OneFrame", kS16Stereo48000, 1, 10, 0, false},
                      CursorCase{"AlmostAPeriod", kS16Stereo48000, 479, 20, 0, false},
                      CursorCase{"U8Mono155", kU8Mono22050, 155, 7, 0, false},
                      CursorCase{"U8Stereo300", kU8Stereo44100, 300, 1, 0, false},
                      CursorCase{"S16Mono50", kS16Mono11025, 50, 150, 0, false},
                      CursorCase{"U8Mono155AfterReset", kU8Mono22050, 155, 10, 0, true},
                      CursorCase{"S16Stereo100AfterReset", kS16Stereo48000, 100, 1, 0, true}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Stalls, DsEngineCursorTest,
    ::testing::Values(CursorCase{"ShorterThanTheBuffer", kS16Stereo48000, 100, 10, 80, false},
                      CursorCase{"U8MonoShorterThanTheBuffer", kU8Mono22050, 155, 1, 70, true},
                      CursorCase{"LongerThanTheBuffer", kS16Stereo48000, 100, 10, 130, false},
                      CursorCase{"U8StereoLongerThanTheBuffer", kU8Stereo44100, 300, 150, 250,
                                 true},
                      CursorCase{"S16MonoLongerThanTheBuffer", kS16Mono11025, 50, 1, 150, false}),
    CaseName());

}  // namespace
