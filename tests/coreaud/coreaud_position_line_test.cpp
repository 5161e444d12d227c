#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coreaud/position_line.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kPeriod = 0.010;  // seconds
constexpr double kFrame = 1.0 / kRate;

// A device that hears a frame every 1/kRate s from started on, from the frame at startFrame.
// Stepping, it tells its position as it was at the end of its last period (its periods count from
// started), with the time of the query, as Wine's Core Audio does; otherwise exactly.
struct Device {
    double started = 0.0;
    double startFrame = 0.0;
    bool steps = true;

    double heard(double seconds) const {
        return seconds < started ? startFrame : startFrame + (seconds - started) * kRate;
    }
    double reported(double seconds) const {
        if (!steps) {
            return heard(seconds);
        }
        if (seconds < started) {
            return startFrame;
        }
        const double lastEnd = started + std::floor((seconds - started) / kPeriod) * kPeriod;
        return heard(lastEnd);
    }
};

// Query times at phases within the period that do not repeat (the task's turns are not in step
// with the device's periods).
std::vector<double> queries(double from, int count, double every) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(from + i * every + std::fmod(i * 0.0037, kPeriod));
    }
    return times;
}

double errorFrames(const CPositionLine& line, const Device& device, double seconds) {
    return line.heardAt(seconds) - device.heard(seconds);
}

TEST(CoreAudPositionLineTest, APositionThatCountsEveryFrameGivesTheLineAtEachReading) {
    CPositionLine line(kRate);
    const Device device{0.0, 0.0, false};
    for (const double at : queries(0.1, 20, 0.021)) {
        line.observe(device.reported(at), at);
        EXPECT_NEAR(errorFrames(line, device, at + 0.004), 0.0, 1e-6) << at;
    }
    EXPECT_EQ(line.period(), 0);
}

// Read at whole periods apart (a task in step with the device), a position that counts every frame
// steps in whole periods too; after the device stood (it ran dry), the readings from before the
// stand would run ahead by it.
TEST(CoreAudPositionLineTest, APositionThatCountsEveryFrameReadInStepWithItsPeriodsStaysExact) {
    CPositionLine line(kRate);
    Device device{0.0, 0.0, false};
    for (int i = 1; i <= 40; ++i) {
        const double at = i * kPeriod;
        if (i == 20) {
            // It stands from here for a period.
            device = Device{at + kPeriod, device.heard(at), false};
        }
        line.observe(device.reported(at), at);
        EXPECT_NEAR(errorFrames(line, device, at), 0.0, 1e-6) << at;
    }
    EXPECT_EQ(line.period(), 0);
}

TEST(CoreAudPositionLineTest, APositionInWholePeriodsIsFollowedByTheReadingSoonestAfterAMove) {
    CPositionLine line(kRate);
    const Device device{0.0, 0.0, true};
    double worst = 0.0;
    for (const double at : queries(0.1, 40, 0.023)) {
        line.observe(device.reported(at), at);
        // Never ahead of the sample heard, by more than rounding.
        EXPECT_LE(errorFrames(line, device, at), 1e-6) << at;
        worst = std::min(worst, errorFrames(line, device, at));
    }
    EXPECT_EQ(line.period(), static_cast<int64_t>(kRate * kPeriod));
    // A reading late in its period, which alone would place the line 9 ms behind.
    const double late = 1.0 + 0.009;
    line.observe(device.reported(late), late);
    EXPECT_NEAR(device.reported(late), device.heard(late) - 0.009 * kRate, 1e-6);
    EXPECT_NEAR(errorFrames(line, device, late), 0.0, 0.001 * kRate);
    EXPECT_NEAR(errorFrames(line, device, late + 0.005), 0.0, 0.001 * kRate);
}

// Wine holds the position at 0 for a while after the start (about 20 ms): those readings place no
// line that runs ahead once the position moves, also where the hold is shorter than a period.
TEST(CoreAudPositionLineTest, ReadingsBeforeThePositionFirstMovesPlaceNoLine) {
    for (const double started : {0.005, 0.02}) {
        SCOPED_TRACE(started);
        CPositionLine line(kRate);
        const Device device{started, 0.0, true};
        for (const double at : {0.001, 0.004, 0.008}) {
            line.observe(device.reported(at), at);
            EXPECT_EQ(line.heardAt(at), 0.0);
        }
        for (const double at : queries(0.035, 12, 0.011)) {
            line.observe(device.reported(at), at);
            EXPECT_LE(errorFrames(line, device, at), 1e-6) << at;
            EXPECT_GE(errorFrames(line, device, at), -kPeriod * kRate - 1e-6) << at;
        }
    }
}

// After a stall the device plays on from where it stopped: the lines from before it, which run
// ahead by the stall, go at the first reading after it.
TEST(CoreAudPositionLineTest, AStallLeavesTheLineAtMostAPeriodFromTheSampleHeard) {
    CPositionLine line(kRate);
    Device device{0.0, 0.0, true};
    for (const double at : queries(0.1, 30, 0.017)) {
        line.observe(device.reported(at), at);
    }
    // From 0.7 s the device stands for 0.2 s, then plays on.
    const double stalledAt = 0.7;
    const double heardAtStall = device.heard(stalledAt);
    device = Device{0.9, heardAtStall, true};
    for (const double at : queries(0.95, 30, 0.019)) {
        line.observe(device.reported(at), at);
        EXPECT_LE(errorFrames(line, device, at), kPeriod * kRate + 1e-6) << at;
        EXPECT_GE(errorFrames(line, device, at), -kPeriod * kRate - 1e-6) << at;
    }
    EXPECT_NEAR(errorFrames(line, device, 1.6), 0.0, 0.001 * kRate);
}

}  // namespace
