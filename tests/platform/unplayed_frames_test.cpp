// What the sink of a sound-server stream has taken and not played, from server timings written
// as a server gave them (48000 Hz, 4-byte frames, a null sink that renders 10 ms blocks): while
// the stream plays, at the block where it ran out, after it, and before it first played.

#include <gtest/gtest.h>

#include <cstdint>

#include "pulse/unplayed_frames.h"

namespace {

using QuarnPlatform::unplayedFrames;

constexpr uint32_t kFrameBytes = 4;
constexpr uint32_t kRate = 48000;

pa_timing_info timingOf(int64_t readFrames, pa_usec_t sinkUsec, int playing,
                        int64_t sinceUnderrunBytes) {
    pa_timing_info timing{};
    timing.read_index = readFrames * kFrameBytes;
    timing.write_index = timing.read_index;
    timing.sink_usec = sinkUsec;
    timing.playing = playing;
    timing.since_underrun = sinceUnderrunBytes;
    return timing;
}

double heardAt(const pa_timing_info& timing) {
    return static_cast<double>(timing.read_index / kFrameBytes) -
           unplayedFrames(timing, kFrameBytes, kRate);
}

TEST(UnplayedFramesTest, WhileTheStreamPlaysTheyAreTheSinksLatency) {
    EXPECT_DOUBLE_EQ(unplayedFrames(timingOf(50497, 9146, 1, 201988), kFrameBytes, kRate),
                     9146 * 0.048);
    // Before its first frame played, the server has no count since an underrun (-1).
    EXPECT_DOUBLE_EQ(unplayedFrames(timingOf(0, 9629, 0, -1), kFrameBytes, kRate), 9629 * 0.048);
}

// The stream's last frames are in a block that the sink filled up with silence; the latency
// counts the silence too. The frame heard by the timing at that block runs on from the timing
// before it, at the rate, instead of falling back by the silence; a block later all is heard.
TEST(UnplayedFramesTest, TheSilenceAfterTheStreamRanOutIsNotCountedAsItsFrames) {
    struct Case {
        const char* sink;
        pa_timing_info before;  // the last timing while the stream played
        pa_timing_info ranOut;  // the next, 1 ms later or so, at the block where it ran out
        double apartMs;
        pa_timing_info blockLater;
    };
    const Case cases[] = {
        {"norewinds", timingOf(51941, 222, 1, 207764), timingOf(52320, 9335, 0, 420), 0.961,
         timingOf(52320, 9349, 0, 2340)},
        {"rewinds", timingOf(52447, 747, 1, 209788), timingOf(52800, 9823, 0, 520), 0.986,
         timingOf(52800, 9811, 0, 2440)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink);
        const double carried = heardAt(c.before) + c.apartMs * kRate / 1000.0;
        EXPECT_NEAR(heardAt(c.ranOut), carried, 5.0);  // a tenth of a millisecond
        EXPECT_DOUBLE_EQ(unplayedFrames(c.blockLater, kFrameBytes, kRate), 0.0);
    }
}

}  // namespace
