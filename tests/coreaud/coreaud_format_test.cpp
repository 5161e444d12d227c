/*
 * Checks the two format questions an engine answers: which format the device mixes in, and whether
 * it takes a given one. The first translates the platform's wave record into a format it has
 * cleared, so fields that the translation cannot fill come back as 0. The second counts anything
 * but an exact match as a refusal. Both need an audio client, which creation provides and which
 * they activate anew after a close.
 */
#include "coreaud_fixture.h"

using namespace QuarnPlatform;

namespace {

class CoreAudFormatTest : public CoreAudFixture {};

TEST_F(CoreAudFormatTest, DefaultFormatIsTheMixFormat) {
    createOk();
    AudioFormat format = {1, 2, 3};
    EXPECT_EQ(engine->getDefaultFormat(format), 0);
    EXPECT_EQ(format.sampleFormat, 2051);
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.layout, 3);
}

TEST_F(CoreAudFormatTest, AFailedMixFormatIsLoggedInHexadecimal) {
    createOk();
    Faults::set("IAudioClient::GetMixFormat", AUDCLNT_E_UNSUPPORTED_FORMAT);
    // Values other than 0, so that the zeros below prove that the failing call cleared the format.
    AudioFormat format = {1, 2, 3};
    EXPECT_EQ(engine->getDefaultFormat(format), 1);
    EXPECT_EQ(format.sampleFormat, 0);
    EXPECT_EQ(format.sampleRate, 0);
    EXPECT_EQ(format.layout, 0);
    EXPECT_EQ(texts(), Texts{"Failed to GetMixFormat(), hr= 88890008"});
    // The decimal manipulator follows: the next message writes decimal again.
    Faults::set("IAudioClient::GetCurrentPadding", AUDCLNT_E_UNSUPPORTED_FORMAT);
    log->clear();
    engine->getPadding();
    // The same HRESULT as above, 0x88890008, now printed as a signed decimal.
    EXPECT_EQ(texts(), Texts{"GetCurrentPadding Error: -2004287480"});
}

// A mix format as raw record bytes, with what getDefaultFormat has to make of it. format is
// compared after a refusal too, because the fields that could be read are still filled.
struct MixCase {
    const char* name;
    std::vector<uint8_t> mix;
    int32_t result;
    AudioFormat format;
    Texts log;
};

class CoreAudMixFormatTest : public CoreAudFixture,
                             public ::testing::WithParamInterface<MixCase> {};

TEST_P(CoreAudMixFormatTest, TranslatesOrRefusesTheMixFormat) {
    DeviceDescription description = defaultDeviceDescription();
    description.mixFormat = GetParam().mix;
    useDevice(description);
    createOk();
    AudioFormat format = {1, 2, 3};
    EXPECT_EQ(engine->getDefaultFormat(format), GetParam().result);
    EXPECT_EQ(format.sampleFormat, GetParam().format.sampleFormat);
    EXPECT_EQ(format.sampleRate, GetParam().format.sampleRate);
    EXPECT_EQ(format.layout, GetParam().format.layout);
    EXPECT_EQ(texts(), GetParam().log);
}

// A record whose tag says extensible but whose size says plain. It is cut to the 18 bytes of a
// WAVEFORMATEX; clearing the low byte of cbSize is enough, as the extensible form's 22 fits in it.
// The reader gets 18 + 0 = 18 bytes, which passes its first size check but not the 40 that the tag
// needs.
std::vector<uint8_t> extensibleClaimingNoExtension() {
    auto record = makeExtensibleFormat(SampleType::pcm, 16, 44100, 3);
    record.resize(18);
    record[16] = 0;  // cbSize
    return record;
}

// Plain24Bit shows a partial result: no code exists for 24 bits, so sampleFormat stays at the
// cleared 0, while the rate 48000 and the mask 3, which follows from two channels, are still
// stored.
INSTANTIATE_TEST_SUITE_P(
    Mixes, CoreAudMixFormatTest,
    ::testing::Values(MixCase{"PlainStereo16",
                              makePlainFormat(SampleType::pcm, 16, 44100, 2),
                              0,
                              {2049, 44100, 3},
                              {}},
                      MixCase{"Extensible51",
                              makeExtensibleFormat(SampleType::pcm, 32, 96000, 63),
                              0,
                              {2050, 96000, 63},
                              {}},
                      MixCase{"Plain24Bit",
                              makePlainFormat(SampleType::pcm, 24, 48000, 2),
                              6,
                              {0, 48000, 3},
                              {"Unsupported WAVE_FORMAT_PCM wBitsPerSample, = 24"}},
                      MixCase{"TooShortForItsTag",
                              extensibleClaimingNoExtension(),
                              6,
                              {0, 0, 0},
                              {"Unsupported wave format size, = 18"}}),
    [](const ::testing::TestParamInfo<MixCase>& mix) { return mix.param.name; });

TEST_F(CoreAudFormatTest, IsFormatSupportedWantsTheExactFormat) {
    createOk();
    EXPECT_EQ(engine->isFormatSupported(kStereo16), 0);
    EXPECT_EQ(engine->isFormatSupported({kSampleU8, 96000, 1551}), 0);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(engine->isFormatSupported({kSampleS16, 8000, 3}), 6);
    EXPECT_EQ(engine->isFormatSupported({kSampleF32, 48000, 1599}), 6);
    EXPECT_EQ(texts(), (Texts{"Format Unsupported: 2049 SampleRate: 8000 Layout: 3",
                              "Format Unsupported: 2051 SampleRate: 48000 Layout: 1599"}));
    for (const auto& record : log->records()) {
        EXPECT_EQ(record.level, 6);
    }
}

// In shared mode IsFormatSupported can answer S_FALSE and allocate the closest match, which the
// caller has to free. That S_FALSE must not pass for support.
TEST_F(CoreAudFormatTest, ANearestMatchCountsAsRefusalAndIsFreed) {
    DeviceDescription description = defaultDeviceDescription();
    description.nearestMatch = makeExtensibleFormat(SampleType::ieeeFloat, 32, 48000, 3);
    useDevice(description);
    createOk();
    EXPECT_EQ(engine->isFormatSupported({kSampleS16, 8000, 3}), 6);
    // Checked while the engine is still alive, so the record has to be freed by the call itself
    // and not at teardown.
    EXPECT_EQ(QuarnPlatform::liveTaskMemBlocks(), blocksAtStart);
    EXPECT_EQ(texts(), Texts{"Format Unsupported: 2049 SampleRate: 8000 Layout: 3"});
}

TEST_F(CoreAudFormatTest, UnknownCodesAndUnplayableFormatsNeverReachThePlatform) {
    createOk();
    EXPECT_EQ(engine->isFormatSupported({7, 44100, 3}), 10);
    EXPECT_EQ(engine->isFormatSupported({2052, 44100, 3}), 10);
    EXPECT_EQ(Faults::calls("IAudioClient::IsFormatSupported"), 0u);
    EXPECT_EQ(engine->isFormatSupported({kSampleS16, 0, 3}), 6);
    EXPECT_EQ(engine->isFormatSupported({kSampleS16, -44100, 3}), 6);
    EXPECT_EQ(engine->isFormatSupported({kSampleS16, 44100, 0}), 6);
    EXPECT_EQ(engine->isFormatSupported({kSampleS16, 44100, 2048}), 6);  // no channel bit
    EXPECT_EQ(Faults::calls("IAudioClient::IsFormatSupported"), 0u);
    // Six questions leave four messages: one for each refusal with 6, and none for the two unknown
    // codes, which give 10.
    EXPECT_EQ(texts().size(), 4u);
}

TEST_F(CoreAudFormatTest, AfterCloseTheFormatQuestionsActivateTheDeviceAgain) {
    createOk();
    openOk();
    ASSERT_EQ(engine->close(), 0);
    const uint32_t activations = Faults::calls("IMMDevice::Activate");
    EXPECT_EQ(engine->isFormatSupported(kStereo16), 0);
    EXPECT_EQ(Faults::calls("IMMDevice::Activate"), activations + 1);
    AudioFormat format{};
    EXPECT_EQ(engine->getDefaultFormat(format), 0);
    EXPECT_EQ(Faults::calls("IMMDevice::Activate"), activations + 1);  // the client is held again

    ASSERT_EQ(engine->close(), 0);  // activated, not initialised: Stop fails and is logged
    // Without an enumerator no new client can be activated. The fault stays set, so the three
    // calls below all fail with 1.
    Faults::set("CoCreateInstance", E_FAIL);
    format = {1, 2, 3};
    EXPECT_EQ(engine->getDefaultFormat(format), 1);
    EXPECT_EQ(format.sampleFormat, 0);
    EXPECT_EQ(engine->isFormatSupported(kStereo16), 1);
    EXPECT_EQ(engine->open(kStereo16, 100), 1);
}

}  // namespace
