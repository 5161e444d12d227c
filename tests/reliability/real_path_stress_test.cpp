// The concurrency stress through the real path: createQuarn, the WASAPI engine (or, on a device
// without Core Audio, the DirectSound engine), the platform, and a real-time endpoint that
// discards what it plays.

#include <gtest/gtest.h>

#include <ostream>

#include "quarn_platform/diagnostics.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "reliability/stress_run.h"
#include "rondo/quarn.h"

namespace {

using QuarnPlatform::ClockMode;
using QuarnPlatform::DeviceDescription;
using QuarnPlatform::Endpoint;

struct RealPathCase {
    const char* name;
    bool coreAudio;
    bool releaseWhilePlaying;
    int32_t sampleRate;  // the engine's default format
    int32_t frameBytes;
};

void PrintTo(const RealPathCase& c, std::ostream* out) {
    *out << c.name;
}

class RealPathStressTest : public ::testing::TestWithParam<RealPathCase> {
protected:
    void SetUp() override { QuarnPlatform::Faults::clearAll(); }
    void TearDown() override { QuarnPlatform::installDefaultEndpoint(nullptr); }
};

TEST_P(RealPathStressTest, HostThreadsRaceTheTaskAndEveryReferenceComesBack) {
    const RealPathCase& c = GetParam();
    DeviceDescription device = QuarnPlatform::defaultDeviceDescription();
    device.hasEnumerator = c.coreAudio;
    QuarnPlatform::installDefaultEndpoint(
        Endpoint::create(device, ClockMode::realTime, QuarnPlatform::makeNullBackEnd()));

    Rondo::IAudioRender* render = nullptr;
    ASSERT_EQ(createQuarn(&render), 0);
    quarn::reliability::StressOptions options;
    options.sampleRate = c.sampleRate;
    options.frameBytes = c.frameBytes;
    options.frameSamples = c.sampleRate / 100;
    options.releaseWhilePlaying = c.releaseWhilePlaying;
    quarn::reliability::runStress(render, options);

    EXPECT_EQ(QuarnPlatform::liveComObjects(), 0);
    EXPECT_EQ(QuarnPlatform::liveTaskMemBlocks(), 0);
}

// WASAPI: the default mix format, float stereo at 48000 Hz. DirectSound: 16-bit stereo at 44100.
INSTANTIATE_TEST_SUITE_P(
    Engines, RealPathStressTest,
    ::testing::Values(RealPathCase{"CoreAudioCloseThenRelease", true, false, 48000, 8},
                      RealPathCase{"CoreAudioReleaseWhilePlaying", true, true, 48000, 8},
                      RealPathCase{"DirectSoundCloseThenRelease", false, false, 44100, 4},
                      RealPathCase{"DirectSoundReleaseWhilePlaying", false, true, 44100, 4}),
    [](const ::testing::TestParamInfo<RealPathCase>& param) { return param.param.name; });

}  // namespace
