// The two places where peers' teardown and clocks went wrong, through the real path: a device
// that stops consuming must not make the render's teardown wait for ever, and the clock must run
// again, from the new frames, after a close and a re-open.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quarn_platform/diagnostics.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "reliability/watchdog.h"
#include "rondo/quarn.h"
#include "support/test_frame.h"
#include "support/test_listener.h"

namespace {

using QuarnPlatform::Endpoint;

enum class Teardown { CloseWhilePlaying, StopThenClose, ReleaseWhilePlaying };

struct TeardownCase {
    const char* name;
    bool coreAudio;
    Teardown teardown;
};

struct EngineCase {
    const char* name;
    bool coreAudio;
};

void PrintTo(const TeardownCase& c, std::ostream* out) {
    *out << c.name;
}

void PrintTo(const EngineCase& c, std::ostream* out) {
    *out << c.name;
}

// The engines' default formats: float stereo at 48000 Hz, 16-bit stereo at 44100 Hz.
int32_t rateOf(bool coreAudio) {
    return coreAudio ? 48000 : 44100;
}
int32_t frameBytesOf(bool coreAudio) {
    return coreAudio ? 8 : 4;
}

// A render on the real path, on a device whose clock only the test moves.
template <typename Case>
class DeviceFixture : public ::testing::TestWithParam<Case> {
protected:
    bool coreAudio() const { return this->GetParam().coreAudio; }

    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        QuarnPlatform::DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
        device.hasEnumerator = coreAudio();
        // A manual clock that the test moves, or not at all: a device that has stopped.
        endpoint = Endpoint::create(device, QuarnPlatform::ClockMode::manual,
                                    QuarnPlatform::makeNullBackEnd());
        QuarnPlatform::installDefaultEndpoint(endpoint);
        listener = quarn::test::CTestListener::create();
        ASSERT_EQ(createQuarn(&render), 0);
        ASSERT_EQ(render->setListener(listener), 0);
        clock = dynamic_cast<Rondo::ISyncClock*>(render);
        ASSERT_NE(clock, nullptr);
    }

    void TearDown() override {
        if (render != nullptr) {
            render->release();
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
        endpoint.reset();
        EXPECT_EQ(QuarnPlatform::liveComObjects(), 0);
        for (quarn::test::CTestFrame* frame : frames) {
            EXPECT_EQ(frame->refs(), 1);
            frame->release();
        }
        EXPECT_EQ(listener->refs(), 1);
        listener->release();
    }

    // Plays 300 ms of frames stamped from first (in samples), and waits until the task has
    // written the first of them.
    void playFrom(int64_t first) {
        const int32_t rate = rateOf(coreAudio());
        ASSERT_EQ(render->open(), 0);
        ASSERT_EQ(render->setPlaying(true), 0);
        quarn::test::CTestFrame* earliest = nullptr;
        for (int index = 0; index < 30; ++index) {
            auto* frame = quarn::test::CTestFrame::create(rate / 100, frameBytesOf(coreAudio()));
            frame->withTimestamp(first + int64_t{index} * (rate / 100), Rational{1, rate});
            ASSERT_EQ(render->pushFrame(frame), 0);
            frames.push_back(frame);
            earliest = earliest == nullptr ? frame : earliest;
        }
        while (earliest->locks() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void deviceConsumes(int periods) {
        for (int period = 0; period < periods; ++period) {
            endpoint->advance(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::shared_ptr<Endpoint> endpoint;
    quarn::test::CTestListener* listener = nullptr;
    Rondo::IAudioRender* render = nullptr;
    Rondo::ISyncClock* clock = nullptr;
    std::vector<quarn::test::CTestFrame*> frames;
};

using StuckDeviceTest = DeviceFixture<TeardownCase>;
using ReopenClockTest = DeviceFixture<EngineCase>;

TEST_P(StuckDeviceTest, TeardownOnADeviceThatStoppedConsumingReturns) {
    quarn::reliability::CWatchdog watchdog(
        std::string("teardown on a stuck device: ") + GetParam().name,
        quarn::reliability::kHangLimit);
    playFrom(0);
    // The device buffer is full and stays full: the task sleeps, waiting for room.
    switch (GetParam().teardown) {
        case Teardown::CloseWhilePlaying:
            EXPECT_EQ(render->close(), 0);
            break;
        case Teardown::StopThenClose:
            EXPECT_EQ(render->setPlaying(false), 0);
            EXPECT_EQ(render->close(), 0);
            break;
        case Teardown::ReleaseWhilePlaying:
            break;
    }
    EXPECT_EQ(render->release(), 0);
    render = nullptr;
}

TEST_P(ReopenClockTest, TheClockRunsFromTheNewFramesAfterAReopen) {
    quarn::reliability::CWatchdog watchdog(std::string("clock after a reopen: ") + GetParam().name,
                                           quarn::reliability::kHangLimit);
    const int32_t rate = rateOf(coreAudio());
    playFrom(0);
    deviceConsumes(5);
    ASSERT_EQ(render->close(), 0);
    const int64_t closedAt = clock->getTime();
    EXPECT_EQ(clock->getTime(), closedAt) << "the clock moves while closed";

    // Ten seconds on: the clock follows the new frames, less what the device holds.
    const int64_t reopenedFrom = int64_t{10} * rate;
    playFrom(reopenedFrom);
    const int64_t started = clock->getTime();
    EXPECT_GE(started, reopenedFrom - rate / 10) << "the clock did not follow the new frames";
    EXPECT_LE(started, reopenedFrom + rate / 10);
    deviceConsumes(10);
    EXPECT_GT(clock->getTime(), started) << "the clock stands still after the reopen";
    EXPECT_EQ(render->close(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, StuckDeviceTest,
    ::testing::Values(
        TeardownCase{"CoreAudioCloseWhilePlaying", true, Teardown::CloseWhilePlaying},
        TeardownCase{"CoreAudioStopThenClose", true, Teardown::StopThenClose},
        TeardownCase{"CoreAudioReleaseWhilePlaying", true, Teardown::ReleaseWhilePlaying},
        TeardownCase{"DirectSoundCloseWhilePlaying", false, Teardown::CloseWhilePlaying},
        TeardownCase{"DirectSoundStopThenClose", false, Teardown::StopThenClose},
        TeardownCase{"DirectSoundReleaseWhilePlaying", false, Teardown::ReleaseWhilePlaying}),
    [](const ::testing::TestParamInfo<TeardownCase>& param) { return param.param.name; });

INSTANTIATE_TEST_SUITE_P(Engines, ReopenClockTest,
                         ::testing::Values(EngineCase{"CoreAudio", true},
                                           EngineCase{"DirectSound", false}),
                         [](const ::testing::TestParamInfo<EngineCase>& param) {
                             return param.param.name;
                         });

}  // namespace
