// Our simulated devices play from the stream buffer itself: the play cursor is the sound (or, on
// a device whose padding falls in whole periods, the end of the period being played), so the
// engine finds no lead to take off and leaves the clock to the padding, as before. Driven as the
// playback task drives it: looks every few ms until the device has taken something, then tops
// the buffer up at turns that fall at no fixed phase of the device's period. Or looks first only
// a while after the start (a busy machine), when the device has played a few periods.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ds_engine_fixture.h"

namespace {

struct LeadCase {
    const char* name;
    int periodMs;
    bool paddingInPeriods;
    int firstLookMs;  // after the first look; 0: as the task does
};

class DsEngineLeadTest : public DsEngineFixture, public ::testing::WithParamInterface<LeadCase> {};

TEST_P(DsEngineLeadTest, ACursorThatIsTheSoundHasNoLeadAndTheClockGoesByThePadding) {
    QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
    device.period = std::chrono::milliseconds(GetParam().periodMs);
    device.paddingInPeriods = GetParam().paddingInPeriods;
    makeEndpoint(device);
    openEngine(kStereo16At48k);
    const uint32_t buffer = engine->getBufferSize();
    uint32_t written = 0;
    ASSERT_TRUE(writeFrames(stereo16(written, 480)));
    written += 480;
    uint32_t unheard = 0;
    for (int turn = 0; turn < 200; ++turn) {
        const uint32_t padding = engine->getPadding();
        EXPECT_FALSE(engine->getUnheard(unheard)) << "turn " << turn;
        if (padding < buffer / 2) {
            const uint32_t frames = (buffer - padding) / 480 * 480;
            ASSERT_TRUE(writeFrames(stereo16(written, frames)));
            written += frames;
        }
        if (turn == 0 && GetParam().firstLookMs > 0) {
            // The counter moves on as well: the device is late at its own pace, not in no time.
            std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().firstLookMs));
            advanceMs(GetParam().firstLookMs);
        } else {
            advanceMs(padding + 480 >= written ? 5 : 7 + turn % 5);
        }
    }
    EXPECT_GT(written, 48000u) << "the device played on";
}

const LeadCase kLeadCases[] = {
    {"Counting10Ms", 10, false, 0},
    {"Counting30Ms", 30, false, 0},
    {"WholePeriods10Ms", 10, true, 0},
    {"WholePeriods20Ms", 20, true, 0},
    {"WholePeriods30Ms", 30, true, 0},
    {"Counting10MsFirstLookLate", 10, false, 25},
    {"Counting30MsFirstLookLate", 30, false, 45},
    {"WholePeriods10MsFirstLookLate", 10, true, 25},
    {"WholePeriods30MsFirstLookLate", 30, true, 70},
};

INSTANTIATE_TEST_SUITE_P(Devices, DsEngineLeadTest, ::testing::ValuesIn(kLeadCases), CaseName());

}  // namespace
