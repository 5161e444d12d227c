#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "dsengine/cursor_lead.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kStart = 100.0;  // seconds of the performance counter at Play

// A device after Play at kStart. Its first period begins firstPeriodAfter seconds later, and the
// sound with it.
struct Device {
    enum class Cursor {
        queue,             // a queue of firstAdvance frames at the first period, then a period each
                           // period; the write cursor a period ahead (Wine's DirectSound)
        queueWriteWithIt,  // the same, but the write cursor on the play cursor until it moves
        periodEnd,         // the end of the period being played; the write cursor on it
        periodEndAhead,    // the end of the period being played; the write cursor a period on
        sound,             // the sound itself; the write cursor at the end of the period taken
    };
    const char* name;
    Cursor cursor;
    double periodFrames;
    double firstAdvance;
    double firstPeriodAfter;
    double firstReadsEvery;  // seconds between the reads until the cursor moves
    // The lead expected: 0 for none; above 0, measured in one step, exactly that; below 0, seen
    // late, some lead, with the sound taken to begin a little after its first period.
    double expectedLead;

    double begins() const { return kStart + firstPeriodAfter; }
    double heard(double seconds) const {
        return seconds < begins() ? 0.0 : (seconds - begins()) * kRate;
    }
    double periodsBegun(double seconds) const {
        return seconds < begins() ? 0.0
                                  : std::floor((seconds - begins()) * kRate / periodFrames) + 1.0;
    }
    double played(double seconds) const {
        switch (cursor) {
            case Cursor::queue:
            case Cursor::queueWriteWithIt:
                return seconds < begins()
                           ? 0.0
                           : firstAdvance + (periodsBegun(seconds) - 1.0) * periodFrames;
            case Cursor::periodEnd:
            case Cursor::periodEndAhead:
                return periodsBegun(seconds) * periodFrames;
            case Cursor::sound:
                return std::floor(heard(seconds));
        }
        return 0.0;
    }
    double writeAhead(double seconds) const {
        switch (cursor) {
            case Cursor::queue:
            case Cursor::periodEndAhead:
                return periodFrames;
            case Cursor::queueWriteWithIt:
                return seconds < begins() ? 0.0 : periodFrames;
            case Cursor::periodEnd:
                return 0.0;
            case Cursor::sound:
                return periodsBegun(seconds) * periodFrames - played(seconds);
        }
        return 0.0;
    }
};

void PrintTo(const Device& device, std::ostream* out) {
    *out << device.name;
}

using Cursor = Device::Cursor;
const Device kDevices[] = {
    // Wine's DirectSound: six 10 ms periods at once, then one a period.
    {"QueueOfSixPeriods", Cursor::queue, 480, 2880, 0.011, 0.005, 2400},
    {"QueueOfThreePeriods20Ms", Cursor::queue, 960, 2880, 0.004, 0.005, 1920},
    // Read late at the start (from 0.5 ms on, every so often): the first move seen a while after
    // the queue was taken, or after one, two or three periods more.
    {"QueueSeenLate", Cursor::queue, 480, 2880, 0.011, 0.018, -1},
    {"QueueSeenAPeriodLate", Cursor::queue, 480, 2880, 0.011, 0.025, -1},
    {"QueueSeenTwoPeriodsLate", Cursor::queue, 480, 2880, 0.011, 0.033, -1},
    {"QueueSeenThreePeriodsLate", Cursor::queue, 480, 2880, 0.011, 0.043, -1},
    {"QueueOf20MsPeriodsSeenAPeriodLate", Cursor::queue, 960, 2880, 0.021, 0.045, -1},
    // The write cursor did not keep its distance before the move: no mixer's.
    {"QueueWriteCursorMovedWithIt", Cursor::queueWriteWithIt, 480, 2880, 0.011, 0.005, 0},
    {"QueueSeenLateWriteCursorMovedWithIt", Cursor::queueWriteWithIt, 480, 2880, 0.011, 0.025, 0},
    {"QueueSoonAfterPlay", Cursor::queue, 480, 2880, 0.0065, 0.005, 2400},
    // A queue in no time at all: a simulated device whose time runs on faster than the counter's.
    {"QueueInNoTime", Cursor::queue, 480, 2880, 0.001, 0.0002, 0},
    // Cursors that play from the buffer itself.
    {"PeriodEnd10Ms", Cursor::periodEnd, 480, 0, 0.003, 0.005, 0},
    {"PeriodEnd30Ms", Cursor::periodEnd, 1440, 0, 0.0, 0.005, 0},
    {"PeriodEndWriteAPeriodOn", Cursor::periodEndAhead, 480, 0, 0.001, 0.005, 0},
    {"TheSound10MsTaken", Cursor::sound, 480, 0, 0.002, 0.005, 0},
    {"TheSound30MsTaken", Cursor::sound, 1440, 0, 0.0, 0.001, 0},
    // The same, read late at the start.
    {"PeriodEndWriteAPeriodOnSeenLate", Cursor::periodEndAhead, 480, 0, 0.001, 0.025, 0},
    {"TheSound10MsTakenSeenLate", Cursor::sound, 480, 0, 0.002, 0.025, 0},
    {"TheSound30MsTakenSeenLate", Cursor::sound, 1440, 0, 0.0, 0.045, 0},
};

class CursorLeadTest : public ::testing::TestWithParam<Device> {};

TEST_P(CursorLeadTest, TheLeadIsAQueueLessAPeriodAndTheLineNamesTheSampleHeard) {
    const Device& device = GetParam();
    CCursorLead lead;
    lead.restart(kRate, kStart);
    double at = kStart + 0.0005;
    for (; device.played(at) == 0.0; at += device.firstReadsEvery) {
        lead.observe(0.0, device.writeAhead(at), at);
        EXPECT_EQ(lead.lead(), 0.0);
    }
    // Then at phases within the period that do not repeat, as a task's turns fall.
    double worst = 0.0;
    for (int read = 0; read < 200; ++read, at += 0.0073 + std::fmod(read * 0.0011, 0.004)) {
        lead.observe(device.played(at), device.writeAhead(at), at);
        if (device.expectedLead >= 0.0) {
            EXPECT_EQ(lead.lead(), device.expectedLead) << at - kStart;
        } else {
            EXPECT_GT(lead.lead(), 0.0) << at - kStart;
        }
        if (at > kStart + 0.3) {
            const double probe = at + 0.0021;
            worst = std::fmax(worst, std::fabs(lead.heardAt(probe) - device.heard(probe)));
        }
    }
    if (device.expectedLead > 0.0) {
        // From 300 ms on, within a quarter of a millisecond.
        EXPECT_LT(worst, kRate / 4000.0);
    } else if (device.expectedLead < 0.0) {
        // The sound taken to begin 1.3 periods after Play, here 2 or 5 ms after it does; then the
        // line's quarter of a millisecond.
        const double takenFrom = 1.3 * device.periodFrames - device.firstPeriodAfter * kRate;
        EXPECT_LT(worst, takenFrom + kRate / 4000.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, CursorLeadTest, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<Device>& param) {
                             return std::string(param.param.name);
                         });

// A new start forgets the last one's lead: the device may have another queue.
TEST(CursorLeadRestartTest, ARestartMeasuresAgain) {
    CCursorLead lead;
    lead.restart(kRate, 0.0);
    lead.observe(0.0, 480.0, 0.005);
    lead.observe(2880.0, 480.0, 0.012);
    ASSERT_EQ(lead.lead(), 2400.0);
    lead.restart(kRate, 1.0);
    EXPECT_EQ(lead.lead(), 0.0);
    lead.observe(0.0, 480.0, 1.005);
    lead.observe(480.0, 480.0, 1.012);
    EXPECT_EQ(lead.lead(), 0.0);
}

}  // namespace
