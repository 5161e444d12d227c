/*
 * Creates renders against a scripted engine and checks the result code, the log, the recorded
 * engine calls and the reference counts that creation leaves behind. The script answers while the
 * render is being built, so a test sets its formats and results first and creates the render
 * after. Tests of failed creation call createQuarn directly with a pointer of their own; the
 * others use the fixture's createRender. A loop that builds several renders releases each one
 * before it scripts the next.
 */
#include <utility>
#include <vector>

#include "render_fixture.h"
#include "support/recording_logger.h"
#include "support/timer/manual_timer.h"

// Creation: the choice of engine, the capability probe, and the failures of initialisation.
namespace quarn::test {
namespace {

using SetupTest = RenderTest;

// Asks twice: a null array yields the count, then an array of that size is filled. With a count of
// 0 the second call must still return 0, and the list comes back empty.
std::vector<int32_t> supported(Rondo::IAudioRender* render, int32_t key) {
    int32_t count = 0;
    EXPECT_EQ(render->getSupportedValues(key, nullptr, &count), 0);
    std::vector<Zentra::ConfigValue> values(static_cast<size_t>(count));
    EXPECT_EQ(render->getSupportedValues(key, values.data(), &count), 0);
    std::vector<int32_t> list;
    for (const Zentra::ConfigValue& value : values) {
        list.push_back(value.i32);
    }
    return list;
}

bool sameFormat(const AudioFormat& a, const AudioFormat& b) {
    return a.sampleFormat == b.sampleFormat && a.sampleRate == b.sampleRate && a.layout == b.layout;
}

TEST_F(SetupTest, PrefersTheCoreAudioEngine) {
    // Recording at 6, the level of the fallback note, is what gives the empty log below its
    // meaning.
    CRecordingLogScope log(6);
    createRender();
    EXPECT_EQ(script().lastKind(), EngineKind::CoreAudio);
    EXPECT_TRUE(log->texts().empty());
}

TEST_F(SetupTest, FallsBackToDirectSoundWithANote) {
    CRecordingLogScope log(6);
    // CoreAudio's factory fails with 1 and DirectSound's succeeds with 0.
    script().setFactoryResults(1, 0);
    createRender();
    EXPECT_EQ(script().lastKind(), EngineKind::DirectSound);
    const std::vector<LogRecord> records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 6);
    EXPECT_EQ(records[0].tag, "QRN");
    EXPECT_EQ(records[0].text, "Cant create CoreAudio Api, trying DSound");
}

TEST_F(SetupTest, WithoutEitherEngineReturnsTheDirectSoundResultAndLeavesThePlace) {
    script().setFactoryResults(1, 1);
    // A marker that is compared but never dereferenced: a failed creation that wrote even null to
    // the place would show.
    auto* const untouched = reinterpret_cast<Rondo::IAudioRender*>(0x1234);
    render = untouched;
    EXPECT_EQ(createQuarn(&render), 1);
    EXPECT_EQ(render, untouched);
    // Clears the marker so that the fixture is not left holding a pointer to no render.
    render = nullptr;
}

TEST_F(SetupTest, FailedDefaultsAreLoggedAndReturned) {
    CRecordingLogScope log(6);
    // The 6 is the result of the defaults query; it must come back from createQuarn and appear in
    // the log text.
    script().setDefaultFormat({kSampleS16, 44100, 3}, 6);
    Rondo::IAudioRender* created = nullptr;
    EXPECT_EQ(createQuarn(&created), 6);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(script().liveEngines(), 0);  // the half-built render released it
    const std::vector<LogRecord> records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3);
    EXPECT_EQ(records[0].text, "Cant get defaults: 6");
}

TEST_F(SetupTest, FailedVolumeInterfaceFailsCreation) {
    script().setAudioVolumeResult(2);
    Rondo::IAudioRender* created = nullptr;
    EXPECT_EQ(createQuarn(&created), 2);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(script().liveEngines(), 0);
}

TEST_F(SetupTest, NullPlaceIsRefusedBeforeAnythingIsBuilt) {
    EXPECT_EQ(createQuarn(nullptr), 1);
    EXPECT_TRUE(script().calls().empty());
}

TEST_F(SetupTest, DeviceThatTakesEverythingListsEveryCandidateOnce) {
    script().setDefaultFormat({kSampleF32, 48000, 3});
    createRender();
    // The default's own value leads here and in the rates, and is not repeated: 48000 comes first,
    // then the others in ascending order.
    EXPECT_EQ(supported(render, 1), (std::vector<int32_t>{2051, 2049, 2050, 2048}));
    EXPECT_EQ(supported(render, 15), (std::vector<int32_t>{48000, 11025, 22050, 44100, 96000}));
    // Layouts do not put the default first: 3 stays second, behind 4.
    EXPECT_EQ(supported(render, 16),
              (std::vector<int32_t>{4, 3, 11, 259, 7, 15, 263, 271, 1539, 51, 1543, 1551, 55, 63}));
    // Every candidate differs from the default format in one field only.
    const AudioFormat defaults{kSampleF32, 48000, 3};
    for (const EngineCall& call : script().calls(EngineOp::IsFormatSupported)) {
        const int differing = (call.format.sampleFormat != defaults.sampleFormat) +
                              (call.format.sampleRate != defaults.sampleRate) +
                              (call.format.layout != defaults.layout);
        // At most one rather than exactly one, since a probe of the default itself differs in
        // nothing. 96000 combined with another sample format would count 2 and fail.
        EXPECT_LE(differing, 1);
    }
}

TEST_F(SetupTest, DeviceThatTakesOnlyItsDefault) {
    struct Case {
        int32_t layout;
        std::vector<int32_t> layouts;
    };
    // 1599 is not among the candidate layouts, so a device that takes nothing else ends with an
    // empty layout list, while its sample format and rate are still listed.
    for (const Case& c : {Case{3, {3}}, Case{1599, {}}}) {
        script().reset();
        const AudioFormat defaults{kSampleS16, 44100, c.layout};
        script().setDefaultFormat(defaults);
        // Captures the format by value because the script holds the predicate after this round's
        // local is gone.
        script().setSupported([defaults](const AudioFormat& f) { return sameFormat(f, defaults); });
        createRender();
        EXPECT_EQ(supported(render, 1), (std::vector<int32_t>{2049}));
        EXPECT_EQ(supported(render, 15), (std::vector<int32_t>{44100}));
        EXPECT_EQ(supported(render, 16), c.layouts) << "default mask " << c.layout;
        releaseRender();
    }
}

TEST_F(SetupTest, BufferSamplesFollowTheDefaultRate) {
    // A tenth of a second at either rate: 44100 / 10 = 4410 and 48000 / 10 = 4800.
    for (const auto& [rate, samples] : {std::pair{44100, 4410}, std::pair{48000, 4800}}) {
        script().setDefaultFormat({kSampleS16, rate, 3});
        createRender();
        EXPECT_EQ(bufferSamples(), samples);
        releaseRender();
    }
}

// The count runs 1 at creation, 2 through the clock, 3 through getConfig, then back to 1 by two
// releases on the config face, one of which pays for the clock's addRef. Separate counts per
// interface would break these numbers.
TEST_F(SetupTest, HandsOutOneReferenceThatAllFacesShare) {
    createRender();
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->addRef(), 2);
    Zentra::IConfig* face = nullptr;
    ASSERT_EQ(render->getConfig(&face), 0);  // one more
    EXPECT_EQ(face->release(), 2);
    EXPECT_EQ(face->release(), 1);
    releaseRender();
    EXPECT_EQ(script().liveEngines(), 0);  // one release destroyed it
}

TEST_F(SetupTest, GetConfigWithoutPlaceTakesNoReference) {
    createRender();
    EXPECT_EQ(render->getConfig(nullptr), 1);
    // Reads the count by raising it: 2 means that the refused call left it at 1. The release then
    // restores it.
    EXPECT_EQ(render->addRef(), 2);
    EXPECT_EQ(render->release(), 1);
}

TEST_F(SetupTest, ReleasesEveryKeelTimerItCreated) {
    createRender();
    releaseRender();
    EXPECT_EQ(manualTimers(), 0);
}

}  // namespace
}  // namespace quarn::test
