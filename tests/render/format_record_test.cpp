/*
 * Checks the frame size worked out from a format, and that a format record gives back what was
 * stored in it.
 */
#include "render/format_record.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

struct FrameCase {
    int32_t sampleFormat;
    int32_t layout;
    int32_t bytes;
};

TEST(FormatRecord, BytesPerFrameCountSpeakerBitsOnly) {
    // The size is the number of speaker bits times the bytes per sample: 1599 has eight bits set,
    // so 8 x 4 = 32. Bit 11 (2048) is no speaker, so 2048 | 3 still gives 2 x 2 = 4.
    const FrameCase cases[] = {
        {kSampleS16, 3, 4},     {kSampleU8, 4, 1},
        {kSampleS32, 1599, 32},                         // eight channels
        {kSampleF32, 63, 24},   {kSampleS16, 2048, 0},  // no speaker bit
        {kSampleS16, 0, 0},     {kSampleS16, 2048 | 3, 4},
        {2052, 3, 0},  // a code that no engine takes
    };
    for (const FrameCase& c : cases) {
        EXPECT_EQ(bytesPerFrame({c.sampleFormat, 48000, c.layout}), c.bytes)
            << c.sampleFormat << " / " << c.layout;
    }
}

TEST(FormatRecord, LoadsWhatWasStored) {
    CFormatRecord record;
    record.store({kSampleF32, 96000, 63});
    const AudioFormat loaded = record.load();
    EXPECT_EQ(loaded.sampleFormat, kSampleF32);
    EXPECT_EQ(loaded.sampleRate, 96000);
    EXPECT_EQ(loaded.layout, 63);
}

}  // namespace
}  // namespace quarn
