/*
 * Checks what creating an engine leaves on the platform, what it returns and logs when a step
 * fails, and how references tie the engine to its volume interface and its stream. The device
 * description and the faults have to be in place before creation, because that is when the
 * endpoint is looked up and activated. The fixture's teardown compares the platform's counters
 * with those taken at set-up, so a leak on a failure path fails the test even where its body does
 * not look.
 */
#include "coreaud_fixture.h"

using namespace QuarnPlatform;

namespace {

class CoreAudCreateTest : public CoreAudFixture {};

TEST_F(CoreAudCreateTest, CreatesAnEngineWithOneReferenceAndAnAudioClient) {
    createOk();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart + 1);  // the audio client only
    // The engine keeps its CoInitialize for as long as it lives; teardown releases the engine and
    // expects the count back at its start.
    EXPECT_EQ(QuarnPlatform::comInitCount(), initsAtStart + 1);
    EXPECT_EQ(engine->addRef(), 2);
    EXPECT_EQ(engine->release(), 1);
    EXPECT_TRUE(texts().empty());
}

TEST_F(CoreAudCreateTest, ANullPlaceCreatesNothing) {
    EXPECT_EQ(createCoreAudEngine(nullptr), 1);
}

// One way for creation to fail. log is the complete list of messages expected, so an empty one
// means that the failure is silent.
struct CreateFailure {
    const char* name;
    bool hasEnumerator;
    bool hasDefaultEndpoint;
    const char* faultCall;  // or null
    HRESULT fault;
    Texts log;
};

class CoreAudCreateFailureTest : public CoreAudFixture,
                                 public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(CoreAudCreateFailureTest, FailsWithOneAndLeavesThePlaceAlone) {
    const CreateFailure& param = GetParam();
    DeviceDescription description = defaultDeviceDescription();
    description.hasEnumerator = param.hasEnumerator;
    description.hasDefaultEndpoint = param.hasDefaultEndpoint;
    useDevice(description);
    if (param.faultCall != nullptr) {
        Faults::set(param.faultCall, param.fault);
    }
    // A made-up address that is never dereferenced. As it differs from null, the test notices both
    // a cleared and an overwritten place.
    auto* untouched = reinterpret_cast<IAudioEngine*>(0x1234);
    IAudioEngine* place = untouched;
    EXPECT_EQ(createCoreAudEngine(&place), 1);
    EXPECT_EQ(place, untouched);
    EXPECT_EQ(texts(), param.log);
    for (const auto& record : log->records()) {
        EXPECT_EQ(record.level, 3);
    }
}

// S_FALSE is a success code to the SUCCEEDED macro, yet creation has to treat it as a failure. The
// Activate message prints its HRESULT signed: E_FAIL, 0x80004005, becomes -2147467259.
INSTANTIATE_TEST_SUITE_P(
    Failures, CoreAudCreateFailureTest,
    ::testing::Values(CreateFailure{"NoEnumerator", false, true, nullptr, S_OK, {}},
                      CreateFailure{
                          "EnumeratorRefused", true, true, "CoCreateInstance", S_FALSE, {}},
                      // The endpoint query's HRESULT is written as an unsigned decimal number.
                      CreateFailure{"NoDefaultEndpoint",
                                    true,
                                    false,
                                    nullptr,
                                    S_OK,
                                    {"Failed to GetDefaultAudioEndpoint(), hr= 2147943568"}},
                      CreateFailure{"EndpointQueryFails",
                                    true,
                                    true,
                                    "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
                                    AUDCLNT_E_UNSUPPORTED_FORMAT,
                                    {"Failed to GetDefaultAudioEndpoint(), hr= 2290679816"}},
                      CreateFailure{"ActivateFails",
                                    true,
                                    true,
                                    "IMMDevice::Activate",
                                    E_FAIL,
                                    {"Failed to Activate(), hr= -2147467259"}}),
    [](const ::testing::TestParamInfo<CreateFailure>& failure) { return failure.param.name; });

TEST_F(CoreAudCreateTest, GetAudioVolumeHandsOutTheEnginesOwnFace) {
    createOk();
    EXPECT_EQ(engine->getAudioVolume(nullptr), 2);
    IAudioVolume* volume = nullptr;
    // The volume interface comes with a reference of its own. With the engine's that makes two, so
    // the releases below leave 1 and then 0.
    ASSERT_EQ(engine->getAudioVolume(&volume), 0);
    EXPECT_EQ(volume, static_cast<IAudioVolume*>(engine));
    // The engine reference goes first; the volume reference keeps the engine alive.
    EXPECT_EQ(engine->release(), 1);
    engine = nullptr;
    EXPECT_EQ(volume->getVolume(), 1.0f);
    EXPECT_EQ(volume->release(), 0);
}

TEST_F(CoreAudCreateTest, GetSampleFormatsListsTheFourCodes) {
    createOk();
    uint32_t count = 0;
    EXPECT_EQ(engine->getSampleFormats(nullptr, &count), 0);
    EXPECT_EQ(count, 4u);
    int32_t codes[8] = {};
    count = 3;
    EXPECT_EQ(engine->getSampleFormats(codes, &count), 3);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(codes[0], 0);
    count = 8;
    EXPECT_EQ(engine->getSampleFormats(codes, &count), 0);
    EXPECT_EQ(count, 4u);
    // The fifth element is still 0, so no more than four codes were written although the capacity
    // was 8.
    EXPECT_EQ(std::vector<int32_t>(codes, codes + 5),
              (std::vector<int32_t>{2049, 2050, 2051, 2048, 0}));
}

TEST_F(CoreAudCreateTest, DroppingAnOpenEngineTakesItsStreamOffTheDevice) {
    createOk();
    openOk();
    EXPECT_EQ(endpoint->streams().size(), 1u);
    // There is no close before this, so dropping the last reference has to take the stream down by
    // itself.
    engine->release();
    engine = nullptr;
    EXPECT_TRUE(endpoint->streams().empty());
}

}  // namespace
