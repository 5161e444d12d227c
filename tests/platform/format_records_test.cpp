/*
 * Checks that format records built as raw bytes are read back correctly, and that damaged ones are
 * refused. Each refusal starts from a sound record with one thing wrong, so a failure points at a
 * single rule.
 */
#include "quarn_platform/format_records.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace QuarnPlatform;

namespace {

TEST(FormatRecordsTest, DescribesWhatItBuilds) {
    // The mask 63 has six bits set, which gives six channels and 6 * 4 = 24 bytes a frame.
    const auto extensible = makeExtensibleFormat(SampleType::ieeeFloat, 32, 48000, 63);
    FormatInfo info = describeFormat(extensible.data(), extensible.size());
    EXPECT_TRUE(info.valid && info.extensible);
    EXPECT_EQ(info.type, SampleType::ieeeFloat);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(info.blockAlign, 24);
    EXPECT_EQ(info.channelMask, 63u);

    const auto plain = makePlainFormat(SampleType::pcm, 8, 22050, 1);
    info = describeFormat(plain.data(), plain.size());
    EXPECT_TRUE(info.valid);
    EXPECT_FALSE(info.extensible);
    // A plain record carries no mask, so one is derived from its single channel.
    EXPECT_EQ(info.channelMask, 4u);
    // Samples of 8 bits are unsigned, with silence at the midpoint.
    EXPECT_EQ(silenceByte(info), 0x80);
}

TEST(FormatRecordsTest, RefusesShortInconsistentAndUnknownRecords) {
    auto extensible = makeExtensibleFormat(SampleType::pcm, 16, 44100, 3);
    EXPECT_FALSE(describeFormat(extensible.data(), 39).valid);  // extensible tag, 39 bytes
    EXPECT_FALSE(describeFormat(extensible.data(), 17).valid);
    EXPECT_FALSE(describeFormat(nullptr, 40).valid);

    auto broken = extensible;
    // Two channels of 16 bits need 4 bytes a frame, so 3 contradicts the other fields.
    broken[12] = 3;  // nBlockAlign
    EXPECT_FALSE(describeFormat(broken.data(), broken.size()).valid);

    broken = extensible;
    broken[24] = 9;  // SubFormat
    EXPECT_FALSE(describeFormat(broken.data(), broken.size()).valid);

    auto plain = makePlainFormat(SampleType::pcm, 16, 0, 2);  // rate 0
    EXPECT_FALSE(describeFormat(plain.data(), plain.size()).valid);
    plain = makePlainFormat(SampleType::ieeeFloat, 16, 8000, 2);  // 16-bit float
    EXPECT_FALSE(describeFormat(plain.data(), plain.size()).valid);
    plain = makePlainFormat(SampleType::pcm, 16, 8000, 2);
    plain[0] = 2;  // an unknown tag
    EXPECT_FALSE(describeFormat(plain.data(), plain.size()).valid);
}

}  // namespace
