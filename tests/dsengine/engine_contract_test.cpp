// The engine contract, run against both engines on the same manual-clock endpoint. Where the
// engines differ by design, the difference is a column of the table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "quarn_platform/core_audio.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "ref_ptr.h"
#include "support/recording_logger.h"

namespace {

namespace Faults = QuarnPlatform::Faults;

// A platform call made to fail, until cleared.
struct Fault {
    const char* call;
    HRESULT result;
};

struct EngineKind {
    const char* name;
    int32_t (*create)(IAudioEngine** engine);
    int32_t writeBeyondRoom;        // no room for a write
    int32_t resetNotOpen;           // reset with no stream
    int32_t openTwice;              // a second open without close
    int32_t closeNotOpen;           // close of a fresh engine, which holds its device but no stream
    std::vector<Fault> deviceGone;  // what the stream's calls answer once its device is gone
    std::vector<Fault> noDevice;    // what making a new stream meets while no device is there
    const char* writeCall;          // the platform call that each write makes
};

const EngineKind kEngines[] = {
    // Close releases the audio client that creation activated.
    {"CoreAudio",
     createCoreAudEngine,
     kEngineNoRoom,
     kEngineOk,
     kEnginePlatformError,
     kEngineOk,
     {{"IAudioClient::GetCurrentPadding", AUDCLNT_E_DEVICE_INVALIDATED},
      {"IAudioRenderClient::GetBuffer", AUDCLNT_E_DEVICE_INVALIDATED}},
     {{"IMMDeviceEnumerator::GetDefaultAudioEndpoint", E_NOTFOUND}},
     "IAudioRenderClient::GetBuffer"},
    // A second open replaces the stream buffer; close needs one.
    {"DirectSound",
     createDsEngine,
     kEngineShortList,
     kEngineNotOpen,
     kEngineOk,
     kEngineNotOpen,
     {{"IDirectSoundBuffer::GetCurrentPosition", DSERR_BUFFERLOST},
      {"IDirectSoundBuffer::Lock", DSERR_BUFFERLOST},
      {"IDirectSoundBuffer::Restore", DSERR_BUFFERLOST}},
     {{"DirectSoundCreate8", DSERR_NODRIVER}},
     "IDirectSoundBuffer::Lock"},
};

void inject(const std::vector<Fault>& faults) {
    for (const Fault& fault : faults) {
        Faults::set(fault.call, fault.result);
    }
}

constexpr AudioFormat kFormat = {kSampleS16, 48000, 3};
constexpr uint32_t kBufferFrames = 4800;  // 100 ms

class EngineContractTest : public ::testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        endpoint = QuarnPlatform::Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                                                   QuarnPlatform::ClockMode::manual, nullptr);
        QuarnPlatform::installDefaultEndpoint(endpoint);
        ASSERT_EQ(GetParam().create(engine.put()), kEngineOk);
        ASSERT_EQ(engine->getAudioVolume(volume.put()), kEngineOk);
    }

    void TearDown() override {
        volume.reset();
        engine.reset();
        Faults::clearAll();
        QuarnPlatform::installDefaultEndpoint(nullptr);
    }

    quarn::test::CRecordingLogScope log{0};  // quiet: the engines' own tests check the texts
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;
    quarn::RefPtr<IAudioEngine> engine;
    quarn::RefPtr<IAudioVolume> volume;
    std::vector<uint8_t> samples = std::vector<uint8_t>((kBufferFrames + 1) * 4, 1);
};

TEST_P(EngineContractTest, AnEngineThatIsNotOpen) {
    EXPECT_EQ(engine->write(samples.data(), 10), kEngineNotOpen);
    EXPECT_EQ(engine->reset(), GetParam().resetNotOpen);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->close(), GetParam().closeNotOpen);
    // Volume and mute succeed, change nothing and are not remembered.
    EXPECT_EQ(volume->setVolume(0.5f), kEngineOk);
    EXPECT_EQ(volume->getVolume(), 1.0f);
    EXPECT_EQ(volume->setMute(true), kEngineOk);
    EXPECT_FALSE(volume->getMute());
}

TEST_P(EngineContractTest, ArgumentsOutsideTheContract) {
    EXPECT_EQ(engine->getAudioVolume(nullptr), kEngineBadArgument);
    EXPECT_EQ(volume->setVolume(1.5f), kEngineBadArgument);
    EXPECT_EQ(volume->setVolume(-0.1f), kEngineBadArgument);
    EXPECT_EQ(engine->isFormatSupported({7, 48000, 3}), kEngineNotOpen);
    EXPECT_EQ(engine->open({7, 48000, 3}, 100), kEngineUnsupported);
}

TEST_P(EngineContractTest, OpenWriteResetClose) {
    ASSERT_EQ(engine->open(kFormat, 100), kEngineOk);
    EXPECT_EQ(engine->getBufferSize(), kBufferFrames);
    const uint32_t room = engine->getBufferSize() - engine->getPadding();
    EXPECT_EQ(engine->write(samples.data(), room + 1), GetParam().writeBeyondRoom);
    EXPECT_EQ(engine->write(samples.data(), room), kEngineOk);
    EXPECT_GT(engine->getPadding(), 0u);
    EXPECT_EQ(engine->reset(), kEngineOk);
    EXPECT_EQ(engine->close(), kEngineOk);
    EXPECT_EQ(engine->close(), kEngineNotOpen);
    // The device is acquired again.
    EXPECT_EQ(engine->open(kFormat, 100), kEngineOk);
    EXPECT_EQ(engine->close(), kEngineOk);
}

TEST_P(EngineContractTest, OpenTwice) {
    ASSERT_EQ(engine->open(kFormat, 100), kEngineOk);
    EXPECT_EQ(engine->open(kFormat, 100), GetParam().openTwice);
    EXPECT_EQ(engine->close(), kEngineOk);
}

// A device that goes away under an open stream: one result says so, without a platform call or a
// log line, until a reopen finds a device; the host's volume stays the host's through it all.
TEST_P(EngineContractTest, ALostDeviceAnswersOneResultUntilAReopenPlaysOnAnotherDevice) {
    ASSERT_EQ(engine->open(kFormat, 100), kEngineOk);
    ASSERT_EQ(engine->write(samples.data(), 480), kEngineOk);
    quarn::test::CRecordingLogScope lossLog(6);
    inject(GetParam().deviceGone);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->write(samples.data(), 480), kEngineDeviceLost);
    const uint32_t writeCalls = Faults::calls(GetParam().writeCall);
    EXPECT_EQ(engine->write(samples.data(), 480), kEngineDeviceLost);
    EXPECT_EQ(Faults::calls(GetParam().writeCall), writeCalls);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->reset(), kEngineOk);
    EXPECT_EQ(volume->setVolume(0.25f), kEngineOk);
    EXPECT_EQ(volume->getVolume(), 0.25f);

    // No device anywhere yet: still lost.
    inject(GetParam().noDevice);
    EXPECT_EQ(engine->reopen(), kEngineDeviceLost);
    EXPECT_EQ(engine->write(samples.data(), 480), kEngineDeviceLost);
    EXPECT_EQ(engine->reopen(), kEngineDeviceLost);

    // Another device is the default now: the stream plays there, in the same format.
    Faults::clearAll();
    const auto other = QuarnPlatform::Endpoint::create(QuarnPlatform::defaultDeviceDescription(),
                                                       QuarnPlatform::ClockMode::manual, nullptr);
    QuarnPlatform::installDefaultEndpoint(other);
    ASSERT_EQ(engine->reopen(), kEngineOk);
    ASSERT_EQ(other->streams().size(), 1u);
    EXPECT_EQ(engine->getBufferSize(), kBufferFrames);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->write(samples.data(), 480), kEngineOk);
    EXPECT_EQ(engine->getPadding(), 480u);
    EXPECT_TRUE(other->truth(other->streams().back()).started);
    EXPECT_NEAR(volume->getVolume(), 0.25f, 0.01f);  // read from the new stream
    EXPECT_EQ(engine->reopen(), kEngineOk);          // not lost: nothing to do
    EXPECT_EQ(other->streams().size(), 1u);
    EXPECT_EQ(lossLog->texts(), std::vector<std::string>{});
    EXPECT_EQ(engine->close(), kEngineOk);
    EXPECT_TRUE(other->streams().empty());
}

// A lost stream that no reopen replaced is still open for its host: close succeeds once.
TEST_P(EngineContractTest, ALostStreamClosesOnceWhetherOrNotAReopenFailed) {
    for (const bool reopened : {false, true}) {
        SCOPED_TRACE(reopened ? "after a failed reopen" : "without a reopen");
        ASSERT_EQ(engine->open(kFormat, 100), kEngineOk);
        ASSERT_EQ(engine->write(samples.data(), 480), kEngineOk);
        quarn::test::CRecordingLogScope lossLog(6);
        inject(GetParam().deviceGone);
        EXPECT_EQ(engine->write(samples.data(), 480), kEngineDeviceLost);
        if (reopened) {
            inject(GetParam().noDevice);
            EXPECT_EQ(engine->reopen(), kEngineDeviceLost);
        }
        EXPECT_EQ(engine->close(), kEngineOk);
        EXPECT_EQ(engine->close(), kEngineNotOpen);
        EXPECT_EQ(lossLog->texts(), std::vector<std::string>{});
        Faults::clearAll();
        // Not lost once closed: a new open plays.
        ASSERT_EQ(engine->open(kFormat, 100), kEngineOk);
        EXPECT_EQ(engine->write(samples.data(), 480), kEngineOk);
        EXPECT_EQ(engine->close(), kEngineOk);
    }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, EngineContractTest, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineKind>& test) {
                             return std::string(test.param.name);
                         });

}  // namespace
