/*
 * Checks open and close as a small state machine: created, open, half open after a failure past
 * Initialize, and closed. A failure up to and including Initialize leaves the engine ready for
 * another open, whereas a later one blocks it until close. Device time is the endpoint's manual
 * clock, which a test advances itself, so the frame counts are exact.
 */
#include "coreaud_fixture.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

class CoreAudOpenTest : public CoreAudFixture {
protected:
    // The base set-up has to come first: it clears the faults and installs the endpoint that
    // creation looks up.
    void SetUp() override {
        CoreAudFixture::SetUp();
        createOk();
    }
};

TEST_F(CoreAudOpenTest, OpensAndStartsAStreamOfTheAskedLength) {
    ASSERT_EQ(engine->open(kStereo16, 100), 0);
    EXPECT_EQ(engine->getBufferSize(), 4410u);   // 1000000 units of 100 ns at 44100 Hz
    EXPECT_EQ(engine->getDevicePeriod(), 441u);  // the device's 10 ms
    const StreamTruth truth = endpoint->truth(streamId());
    EXPECT_TRUE(truth.started);
    const auto record = capture->formatRecord(streamId());
    const FormatInfo format = describeFormat(record.data(), record.size());
    // Even 16-bit stereo is handed over in the extensible form, with a frame of 2 channels * 16
    // bits / 8 = 4 bytes.
    EXPECT_TRUE(format.extensible);
    EXPECT_EQ(format.rate, 44100u);
    EXPECT_EQ(format.blockAlign, 4);
    EXPECT_TRUE(texts().empty());
}

TEST_F(CoreAudOpenTest, ASecondOpenWithoutCloseIsAlreadyInitialized) {
    openOk();
    EXPECT_EQ(engine->open({kSampleF32, 48000, 63}, 100), 1);
    EXPECT_EQ(texts(), Texts{"Already initialized!"});
    // The open stream keeps its own frame size: 100 frames of 4 bytes, not of 24.
    const std::vector<uint8_t> samples(100 * 24, 0x11);
    ASSERT_EQ(engine->write(samples.data(), 100), 0);
    // 10 ms at 44100 Hz is 441 frames, more than the 100 written, so all of them are played.
    endpoint->advance(10ms);
    EXPECT_EQ(endpoint->truth(streamId()).framesPlayed, 100u);
    EXPECT_EQ(capture->captured(streamId()).size() % 4, 0u);
}

TEST_F(CoreAudOpenTest, AFormatTheDeviceRefusesIsUnsupported) {
    EXPECT_EQ(engine->open({kSampleS16, 8000, 3}, 100), 6);
    EXPECT_EQ(texts(), Texts{"Unsupported Format!"});
    EXPECT_TRUE(endpoint->streams().empty());
    EXPECT_EQ(engine->open(kStereo16, 100), 0);  // nothing was initialised
}

TEST_F(CoreAudOpenTest, UnknownCodesAndUnplayableFormatsAreRefusedAtTheDoor) {
    // An unknown code gives 6 without a message here, where isFormatSupported gives 10.
    EXPECT_EQ(engine->open({7, 44100, 3}, 100), 6);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(engine->open({kSampleS16, 0, 3}, 100), 6);
    EXPECT_EQ(engine->open({kSampleS16, -8000, 3}, 100), 6);
    EXPECT_EQ(engine->open({kSampleS16, 44100, 0}, 100), 6);
    EXPECT_EQ(Faults::calls("IAudioClient::Initialize"), 0u);
    EXPECT_EQ(texts(), Texts(3, "Unsupported Format!"));
}

TEST_F(CoreAudOpenTest, OtherInitializeFailuresAreOneWithoutAMessage) {
    Faults::set("IAudioClient::Initialize", E_OUTOFMEMORY, Faults::Repeat::once);
    EXPECT_EQ(engine->open(kStereo16, 100), 1);
    EXPECT_EQ(engine->open(kStereo16, -1), 1);         // the platform refuses a negative length
    // A millisecond is 10000 units of 100 ns, so a plain multiplication of this value would
    // overflow 64 bits.
    EXPECT_EQ(engine->open(kStereo16, INT64_MAX), 1);  // too long, with no overflow on the way
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(engine->open(kStereo16, 100), 0);
}

struct HalfOpenCase {
    const char* call;
    HRESULT fault;
    const char* log;
};

class CoreAudHalfOpenTest : public CoreAudOpenTest,
                            public ::testing::WithParamInterface<HalfOpenCase> {};

// A failure after Initialize leaves the engine half open until close.
TEST_P(CoreAudHalfOpenTest, LogsTheHresultAndNeedsACloseBeforeTheNextOpen) {
    // The fault strikes once. The refusal of the second open therefore comes from the half-open
    // state, and the open after close meets a working platform.
    Faults::set(GetParam().call, GetParam().fault, Faults::Repeat::once);
    EXPECT_EQ(engine->open(kStereo16, 100), 1);
    EXPECT_EQ(texts(), Texts{GetParam().log});
    log->clear();
    EXPECT_EQ(engine->open(kStereo16, 100), 1);
    EXPECT_EQ(texts(), Texts{"Already initialized!"});
    EXPECT_EQ(engine->close(), 0);
    EXPECT_EQ(engine->open(kStereo16, 100), 0);
}

// Failures of GetService and Start share one message text, so only the number tells them apart:
// E_NOINTERFACE is -2147467262, E_FAIL is -2147467259.
INSTANTIATE_TEST_SUITE_P(Steps, CoreAudHalfOpenTest,
                         ::testing::Values(HalfOpenCase{"IAudioClient::GetService", E_NOINTERFACE,
                                                        "Cant Start Audio Client -2147467262"},
                                           HalfOpenCase{"IAudioClient::Start", E_FAIL,
                                                        "Cant Start Audio Client -2147467259"},
                                           // Any code but S_OK counts as failure.
                                           HalfOpenCase{"IAudioClient::Start", S_FALSE,
                                                        "Cant Start Audio Client 1"}));

TEST_F(CoreAudOpenTest, CloseTwiceAndOpenAgain) {
    openOk();
    EXPECT_EQ(engine->close(), 0);
    EXPECT_TRUE(endpoint->streams().empty());
    // The first close has dropped the client, so a second one returns 10 and the three queries
    // below give 0 without a message.
    EXPECT_EQ(engine->close(), 10);
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->getBufferSize(), 0u);
    EXPECT_EQ(engine->getDevicePeriod(), 0u);
    EXPECT_EQ(engine->open({kSampleF32, 48000, 63}, 100), 0);
    EXPECT_EQ(engine->getBufferSize(), 4800u);
    EXPECT_EQ(engine->getDevicePeriod(), 480u);
    EXPECT_TRUE(texts().empty());
}

TEST_F(CoreAudOpenTest, AFailedStopIsLoggedAndCloseStillSucceeds) {
    openOk();
    Faults::set("IAudioClient::Stop", E_FAIL);
    // The result of Stop does not decide that of close: the stream leaves the endpoint all the
    // same.
    EXPECT_EQ(engine->close(), 0);
    EXPECT_EQ(texts(), Texts{"Error While Stopping Audio Client -2147467259"});
    EXPECT_TRUE(endpoint->streams().empty());
}

TEST_F(CoreAudOpenTest, ResetDoesNothingInEveryState) {
    EXPECT_EQ(engine->reset(), 0);
    openOk();
    EXPECT_EQ(engine->reset(), 0);
    EXPECT_TRUE(endpoint->truth(streamId()).started);
    ASSERT_EQ(engine->close(), 0);
    EXPECT_EQ(engine->reset(), 0);
}

// The client exists from creation on but is not initialised yet, so the platform is asked and
// answers AUDCLNT_E_NOT_INITIALIZED, 0x88890001. After a close, by contrast, the same queries log
// nothing.
TEST_F(CoreAudOpenTest, PaddingAndSizeAreLoggedWhenTheClientIsNotInitialised) {
    EXPECT_EQ(engine->getPadding(), 0u);
    EXPECT_EQ(engine->getBufferSize(), 0u);
    EXPECT_EQ(texts(),
              (Texts{"GetCurrentPadding Error: -2004287487", "GetBufferSize Error: -2004287487"}));
}

}  // namespace
