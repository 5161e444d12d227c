// Creation of the engine, its device set-up, and the format questions.

#include <string>
#include <vector>

#include "ds_engine_fixture.h"

namespace {

using QuarnPlatform::defaultDeviceDescription;
using QuarnPlatform::DeviceDescription;
using QuarnPlatform::Faults::calls;
using QuarnPlatform::Faults::set;
using Texts = std::vector<std::string>;

using DsEngineSetupTest = DsEngineFixture;

// The engine is created here directly, because the test needs the creation's own log record. The
// endpoint has to exist first, since creation sets the device up at once.
TEST_F(DsEngineSetupTest, CreationLogsTheReadyDeviceAtLevelSix) {
    makeEndpoint();
    ASSERT_EQ(createDsEngine(engine.put()), kEngineOk);
    const std::vector<quarn::test::LogRecord> records = log->records();
    // An ASSERT, because the lines below index the first record. A size of 1 also shows that a
    // successful creation logs nothing else.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "DirectSound initialized.");
    EXPECT_EQ(records[0].level, 6);
    EXPECT_EQ(records[0].tag, "QRN");
}

TEST_F(DsEngineSetupTest, ALoggerBelowSixDoesNotSeeTheReadyNote) {
    makeEndpoint();
    // The level has to be lowered before the creation, which is when the note is logged. A logger
    // at 5 drops a record of level 6, yet the creation still succeeds.
    log->setLevel(5);
    ASSERT_EQ(createDsEngine(engine.put()), kEngineOk);
    EXPECT_TRUE(log->texts().empty());
}

// One step of the set-up to break: the call that is made to fail, and the whole log expected
// afterwards, in order.
struct SetUpFailure {
    const char* call;
    Texts texts;
};

class DsEngineSetUpFailureTest : public DsEngineFixture,
                                 public ::testing::WithParamInterface<SetUpFailure> {};

// Each failing step fails the creation with 1, leaves the caller's pointer alone and releases
// every DirectSound object made so far (the fixture checks that none is left).
TEST_P(DsEngineSetUpFailureTest, FailsCreationWithItsMessage) {
    makeEndpoint();
    set(GetParam().call, kFailure);
    // A pointer that is not null and is only compared, never followed. Starting from null would
    // not show whether a failed creation overwrites the caller's pointer with null.
    IAudioEngine* untouched = reinterpret_cast<IAudioEngine*>(&liveAtStart);
    IAudioEngine* place = untouched;
    EXPECT_EQ(createDsEngine(&place), kEnginePlatformError);
    EXPECT_EQ(place, untouched);
    EXPECT_EQ(log->texts(), GetParam().texts);
}

// The rows follow the order of the set-up. The ready note is logged once the cooperative level is
// set and before the capabilities are read, so the last two rows expect it even though the
// creation fails. A failing CreateSoundBuffer is reported with the same text as a failing GetCaps,
// so the log alone does not tell these two apart.
INSTANTIATE_TEST_SUITE_P(
    EachStep, DsEngineSetUpFailureTest,
    ::testing::Values(SetUpFailure{"DirectSoundCreate8", {"Cannot create a DirectSound device."}},
                      SetUpFailure{"IDirectSound8::SetCooperativeLevel",
                                   {"Cannot set direct sound cooperative level."}},
                      SetUpFailure{"IDirectSound8::GetCaps",
                                   {"DirectSound initialized.", "Cannot get device capabilities."}},
                      SetUpFailure{
                          "IDirectSound8::CreateSoundBuffer",
                          {"DirectSound initialized.", "Cannot get device capabilities."}}));

// The endpoint is present, so the missing place is the one reason to fail. The empty log shows
// that the refusal comes without even the ready note.
TEST_F(DsEngineSetupTest, ANullPlaceMakesNoEngine) {
    makeEndpoint();
    EXPECT_EQ(createDsEngine(nullptr), kEnginePlatformError);
    EXPECT_TRUE(log->texts().empty());
}

// A device without DirectSound ends at the same step as a failing DirectSoundCreate8, with the
// same message and result.
TEST_F(DsEngineSetupTest, ADeviceWithoutDirectSoundCannotBeCreated) {
    DeviceDescription device = defaultDeviceDescription();
    device.hasDirectSound = false;
    makeEndpoint(device);
    IAudioEngine* place = nullptr;
    EXPECT_EQ(createDsEngine(&place), kEnginePlatformError);
    EXPECT_EQ(place, nullptr);
    EXPECT_EQ(log->texts(), Texts{"Cannot create a DirectSound device."});
}

TEST_F(DsEngineSetupTest, TheVolumeInterfaceIsTheEnginesOwnAndKeepsItAlive) {
    makeEngine();
    // A null place is refused without taking a reference. The count of 3 checked below would be 4
    // if this call had added one.
    EXPECT_EQ(engine->getAudioVolume(nullptr), kEngineBadArgument);

    IAudioVolume* volume = nullptr;
    ASSERT_EQ(engine->getAudioVolume(&volume), kEngineOk);
    // The volume is no separate object but another base of the engine, so both pointers share one
    // reference count.
    EXPECT_EQ(volume, static_cast<IAudioVolume*>(&ds()));
    EXPECT_EQ(engine->addRef(), 3);  // the fixture's, the volume's and this one
    engine->release();

    // The engine outlives its first reference; its device goes with the last one.
    const int64_t withDevice = QuarnPlatform::liveComObjects();
    // Drops the fixture's reference. The temporary one is already released, so the volume's is the
    // last: the count goes from 2 to 1 here, and to 0 with the volume's release below.
    engine.reset();
    EXPECT_EQ(QuarnPlatform::liveComObjects(), withDevice);
    EXPECT_EQ(volume->release(), 0);
    EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
}

TEST_F(DsEngineSetupTest, SampleFormatsAreListedIntoALongEnoughArray) {
    makeEngine();
    uint32_t count = 0;
    // A null array asks only for the number of formats, and is not an error even though the count
    // passed in is 0.
    EXPECT_EQ(ds().getSampleFormats(nullptr, &count), kEngineOk);
    EXPECT_EQ(count, 4u);

    int32_t codes[8] = {};
    // One place too few for the four formats. The call fills in nothing, not even the first three,
    // but sets the count to the 4 that are needed, so a caller can make a longer array and ask
    // again.
    count = 3;
    EXPECT_EQ(ds().getSampleFormats(codes, &count), kEngineShortList);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(codes[0], 0);

    // On the way in the count is the room in the array, on the way out the number of formats
    // written. The comparison takes in a fifth element, which must still be 0: nothing is written
    // past the fourth.
    count = 8;
    EXPECT_EQ(ds().getSampleFormats(codes, &count), kEngineOk);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<int32_t>(codes, codes + 5),
              (std::vector<int32_t>{2049, 2050, 2051, 2048, 0}));
}

// --- getDefaultFormat -----------------------------------------------------------------------

struct DefaultCase {
    const char* name;
    DWORD minRate;
    DWORD maxRate;
    bool primary16Bit;
    bool primary8Bit;
    DWORD speakerConfig;
    int32_t result;
    // Compared when the question fails as well, so a failing row states what is left in the
    // caller's format.
    AudioFormat format;
    Texts texts;
};

class DsEngineDefaultFormatTest : public DsEngineFixture,
                                  public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DsEngineDefaultFormatTest, FollowsTheDeviceCapabilities) {
    const DefaultCase& c = GetParam();
    DeviceDescription device = defaultDeviceDescription();
    device.minSecondaryRate = c.minRate;
    device.maxSecondaryRate = c.maxRate;
    device.primary16Bit = c.primary16Bit;
    device.primary8Bit = c.primary8Bit;
    device.speakerConfig = c.speakerConfig;
    makeEndpoint(device);
    makeEngine();

    // Zeros match no expected row, so each field has to be written by the call.
    AudioFormat format = {0, 0, 0};
    EXPECT_EQ(engine->getDefaultFormat(format), c.result);
    EXPECT_EQ(format.sampleFormat, c.format.sampleFormat);
    EXPECT_EQ(format.sampleRate, c.format.sampleRate);
    EXPECT_EQ(format.layout, c.format.layout);
    // The ready note from the creation is no longer in the log here, so the texts are those of the
    // format question alone.
    EXPECT_EQ(log->texts(), c.texts);
    for (const quarn::test::LogRecord& record : log->records()) {
        EXPECT_EQ(record.level, 3) << record.text;
    }
}

const Texts k16Bit = {"DS Supported 16-bit Buffer"};

// The rate is 44100 brought into the device's range: 8000 to 22050 gives 22050, 48000 to 96000
// gives 48000. 16 bits win when both depths are there. NoBitDepth fails with its rate already set
// to 48000 but its layout still 3 despite the 5.1 speakers, so the depth is settled before the
// speakers are looked at. A layout has one bit for each channel: 63 and 1551 both have six bits
// set, 1735 and 1599 both eight, so the number of channels would not tell them apart. An unknown
// configuration falls back to 3.
INSTANTIATE_TEST_SUITE_P(
    Devices, DsEngineDefaultFormatTest,
    ::testing::Values(
        DefaultCase{
            "WideRange", 100, 200000, true, true, DSSPEAKER_STEREO, 0, {2049, 44100, 3}, k16Bit},
        DefaultCase{
            "LowRange", 8000, 22050, true, true, DSSPEAKER_STEREO, 0, {2049, 22050, 3}, k16Bit},
        DefaultCase{
            "HighRange", 48000, 96000, true, true, DSSPEAKER_STEREO, 0, {2049, 48000, 3}, k16Bit},
        DefaultCase{
            "Only16Bit", 100, 200000, true, false, DSSPEAKER_STEREO, 0, {2049, 44100, 3}, k16Bit},
        DefaultCase{"Only8Bit",
                    100,
                    200000,
                    false,
                    true,
                    DSSPEAKER_STEREO,
                    0,
                    {2048, 44100, 3},
                    {"DS Supported 8-bit Buffer"}},
        DefaultCase{"NoBitDepth",
                    48000,
                    96000,
                    false,
                    false,
                    DSSPEAKER_5POINT1,
                    1,
                    {2049, 48000, 3},
                    {"Unsupported bit depth."}},
        DefaultCase{
            "DirectOut", 100, 200000, true, true, DSSPEAKER_DIRECTOUT, 0, {2049, 44100, 3}, k16Bit},
        DefaultCase{
            "Headphone", 100, 200000, true, true, DSSPEAKER_HEADPHONE, 0, {2049, 44100, 3}, k16Bit},
        DefaultCase{"Mono", 100, 200000, true, true, DSSPEAKER_MONO, 0, {2049, 44100, 4}, k16Bit},
        DefaultCase{"Quad", 100, 200000, true, true, DSSPEAKER_QUAD, 0, {2049, 44100, 51}, k16Bit},
        DefaultCase{
            "Surround", 100, 200000, true, true, DSSPEAKER_SURROUND, 0, {2049, 44100, 11}, k16Bit},
        DefaultCase{"FivePointOne",
                    100,
                    200000,
                    true,
                    true,
                    DSSPEAKER_5POINT1,
                    0,
                    {2049, 44100, 63},
                    k16Bit},
        DefaultCase{"SevenPointOneWide",
                    100,
                    200000,
                    true,
                    true,
                    DSSPEAKER_7POINT1,
                    0,
                    {2049, 44100, 1735},
                    k16Bit},
        DefaultCase{"SevenPointOneSurround",
                    100,
                    200000,
                    true,
                    true,
                    DSSPEAKER_7POINT1_SURROUND,
                    0,
                    {2049, 44100, 1599},
                    k16Bit},
        DefaultCase{"FivePointOneSurround",
                    100,
                    200000,
                    true,
                    true,
                    DSSPEAKER_5POINT1_SURROUND,
                    0,
                    {2049, 44100, 1551},
                    k16Bit},
        // Only the low byte names the configuration; the geometry above it is ignored.
        DefaultCase{
            "SurroundWithGeometry", 100, 200000, true, true, 0x0A05, 0, {2049, 44100, 11}, k16Bit},
        DefaultCase{"Unknown", 100, 200000, true, true, 10, 0, {2049, 44100, 3}, k16Bit}),
    CaseName());

// The fault is set after the engine is made, because creation reads the capabilities too and would
// fail first.
TEST_F(DsEngineSetupTest, DefaultFormatReportsUnreadableCapabilities) {
    makeEngine();
    set("IDirectSound8::GetCaps", kFailure);
    AudioFormat format = {0, 0, 0};
    EXPECT_EQ(engine->getDefaultFormat(format), kEnginePlatformError);
    // The failed question still leaves a usable format behind: 2049, 44100 and 3 are filled in
    // without the capabilities.
    EXPECT_EQ(format.sampleFormat, 2049);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.layout, 3);
    EXPECT_EQ(log->texts(), Texts{"Cannot get device capabilities."});
}

TEST_F(DsEngineSetupTest, FormatQuestionsAfterCloseSetTheDeviceUpAgain) {
    openEngine(kStereo16At48k);
    ASSERT_EQ(engine->close(), kEngineOk);
    // Close releases the device as well as the stream, although the engine itself lives on. That
    // is why the next question has to set the device up again.
    EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);

    AudioFormat format = {0, 0, 0};
    EXPECT_EQ(engine->getDefaultFormat(format), kEngineOk);
    // The ready note comes before the format note: the set-up ran inside the question.
    EXPECT_EQ(log->texts(), (Texts{"DirectSound initialized.", "DS Supported 16-bit Buffer"}));
    EXPECT_EQ(engine->close(), kEngineNotOpen);  // set up, not open: nothing to close

    // A failed set-up is reported by the question that needed it.
    ASSERT_EQ(engine->open(kStereo16At48k, 100), kEngineOk);
    // Closed again so that no device is left. With one still set up, the fault below would not be
    // reached.
    ASSERT_EQ(engine->close(), kEngineOk);
    set("DirectSoundCreate8", kFailure);
    // The fault stays in force, so each of the three calls tries the set-up afresh and fails. A
    // failed set-up does not count as done.
    EXPECT_EQ(engine->isFormatSupported(kStereo16At48k), kEnginePlatformError);
    EXPECT_EQ(engine->getDefaultFormat(format), kEnginePlatformError);
    EXPECT_EQ(engine->open(kStereo16At48k, 100), kEnginePlatformError);
}

// --- isFormatSupported ----------------------------------------------------------------------

struct SupportCase {
    const char* name;
    AudioFormat format;
    int32_t result;
    // Whether the question gets as far as trying the format on the primary buffer.
    bool primaryAsked;
};

class DsEngineFormatSupportTest : public DsEngineFixture,
                                  public ::testing::WithParamInterface<SupportCase> {};

// On a device with secondary rates 8000 to 96000 Hz and only 16-bit primary buffers.
TEST_P(DsEngineFormatSupportTest, AsksTheRateRangeAndThePrimaryBuffer) {
    const SupportCase& c = GetParam();
    DeviceDescription device = defaultDeviceDescription();
    device.minSecondaryRate = 8000;
    device.maxSecondaryRate = 96000;
    // Makes the 8-bit row fail at the primary buffer, with a rate that is within the range.
    device.primary8Bit = false;
    makeEndpoint(device);
    makeEngine();
    // The counter runs on from earlier calls, so only the difference belongs to this question.
    const uint32_t before = calls("IDirectSoundBuffer::SetFormat");
    EXPECT_EQ(engine->isFormatSupported(c.format), c.result);
    EXPECT_EQ(calls("IDirectSoundBuffer::SetFormat") - before, c.primaryAsked ? 1u : 0u);
    // A refused format is an ordinary answer and is not logged, unlike the unreadable capabilities
    // tested below.
    EXPECT_TRUE(log->texts().empty());
}

// Both ends of the range count as inside: 8000 and 96000 are accepted. An unknown sample code
// answers 10 here, while a bad rate or layout answers 6.
INSTANTIATE_TEST_SUITE_P(
    Formats, DsEngineFormatSupportTest,
    ::testing::Values(SupportCase{"Stereo16", {2049, 48000, 3}, 0, true},
                      SupportCase{"Float51", {2051, 44100, 63}, 0, true},
                      SupportCase{"Pcm32Mono", {2050, 22050, 4}, 0, true},
                      SupportCase{"LowestRate", {2049, 8000, 3}, 0, true},
                      SupportCase{"HighestRate", {2049, 96000, 3}, 0, true},
                      // Outside the range: refused, and the primary buffer is still asked.
                      SupportCase{"AboveTheRange", {2049, 192000, 3}, 6, true},
                      SupportCase{"BelowTheRange", {2049, 4000, 3}, 6, true},
                      SupportCase{"PrimaryRefuses8Bit", {2048, 48000, 3}, 6, true},
                      SupportCase{"UnknownCode", {7, 48000, 3}, 10, false},
                      // Not formats at all: they never reach the device.
                      SupportCase{"NoChannel", {2049, 48000, 0}, 6, false},
                      SupportCase{"OnlyAChannelAboveSideRight", {2049, 48000, 2048}, 6, false},
                      SupportCase{"ZeroRate", {2049, 0, 3}, 6, false},
                      SupportCase{"NegativeRate", {2049, -48000, 3}, 6, false}),
    CaseName());

TEST_F(DsEngineSetupTest, FormatTestReportsUnreadableCapabilities) {
    makeEngine();
    set("IDirectSound8::GetCaps", kFailure);
    // The result is the platform error and not a refusal, so a caller can tell a device that could
    // not be asked from one that said no.
    EXPECT_EQ(engine->isFormatSupported(kStereo16At48k), kEnginePlatformError);
    EXPECT_EQ(log->texts(), Texts{"Cannot get device capabilities."});
}

}  // namespace
