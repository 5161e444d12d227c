#include "quarn_platform/byte_ring.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteRingTest, AdvanceWrapsPastTheEnd) {
    EXPECT_EQ(ByteRing::advance(8, 4, 16), 12u);
    EXPECT_EQ(ByteRing::advance(12, 4, 16), 0u);   // ends exactly at the end
    EXPECT_EQ(ByteRing::advance(12, 10, 16), 6u);  // wraps: the part written at the start
    EXPECT_EQ(ByteRing::advance(3, 16 * 5 + 1, 16), 4u);
    EXPECT_EQ(ByteRing::advance(5, 0xFFFFFFFFull * 3, 10), (5 + 0xFFFFFFFFull * 3) % 10);
}

TEST(ByteRingTest, DistanceRunsForwardAndIsZeroForEqualOffsets) {
    EXPECT_EQ(ByteRing::distance(4, 10, 16), 6u);
    EXPECT_EQ(ByteRing::distance(10, 4, 16), 10u);
    EXPECT_EQ(ByteRing::distance(7, 7, 16), 0u);
    EXPECT_EQ(ByteRing::distance(0, 15, 16), 15u);
}

TEST(ByteRingTest, SplitGivesASecondRegionOnlyWhenTheRangeWraps) {
    struct Case {
        uint32_t offset, bytes, size, first, second;
    };
    const Case cases[] = {
        {0, 16, 16, 16, 0},   // the whole ring
        {4, 8, 16, 8, 0},     // inside
        {8, 8, 16, 8, 0},     // ends exactly at the end
        {12, 8, 16, 4, 4},    // wraps
        {15, 16, 16, 1, 15},  // the whole ring from its last byte
    };
    for (const Case& c : cases) {
        const ByteRing::Regions regions = ByteRing::split(c.offset, c.bytes, c.size);
        EXPECT_EQ(regions.first, c.first) << c.offset << "+" << c.bytes;
        EXPECT_EQ(regions.second, c.second) << c.offset << "+" << c.bytes;
    }
}

TEST(ByteRingTest, AnEmptyRingHasNoOffsetsAndNoDivision) {
    EXPECT_EQ(ByteRing::advance(0, 5, 0), 0u);
    EXPECT_EQ(ByteRing::distance(0, 5, 0), 0u);
    EXPECT_EQ(ByteRing::split(0, 0, 0).first, 0u);
}

}  // namespace
