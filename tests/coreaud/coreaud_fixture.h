#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coreaud/coreaud.h"
#include "quarn_platform/diagnostics.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "support/recording_logger.h"

// A WASAPI engine on a manual-clock endpoint with an in-memory back end, installed as the
// default, and a recording logger that takes every level. Checks that the test left no platform
// object, task memory or CoInitialize behind.
class CoreAudFixture : public ::testing::Test {
protected:
    static constexpr AudioFormat kStereo16 = {kSampleS16, 44100, 3};

    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        liveAtStart = QuarnPlatform::liveComObjects();
        blocksAtStart = QuarnPlatform::liveTaskMemBlocks();
        initsAtStart = QuarnPlatform::comInitCount();
        useDevice(QuarnPlatform::defaultDeviceDescription());
    }

    void TearDown() override {
        QuarnPlatform::Faults::clearAll();
        if (engine != nullptr) {
            engine->release();
            engine = nullptr;
        }
        QuarnPlatform::installDefaultEndpoint(nullptr);
        EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
        EXPECT_EQ(QuarnPlatform::liveTaskMemBlocks(), blocksAtStart);
        EXPECT_EQ(QuarnPlatform::comInitCount(), initsAtStart);
    }

    void useDevice(QuarnPlatform::DeviceDescription description) {
        endpoint = QuarnPlatform::Endpoint::create(std::move(description),
                                                   QuarnPlatform::ClockMode::manual, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }

    // createCoreAudEngine into engine; its result.
    int32_t create() {
        IAudioEngine* made = nullptr;
        const int32_t result = createCoreAudEngine(&made);
        engine = static_cast<CCoreAudEngine*>(made);
        return result;
    }

    void createOk() { ASSERT_EQ(create(), 0); }

    void openOk(const AudioFormat& format = kStereo16) {
        ASSERT_EQ(engine->open(format, 100), 0);
        log->clear();
    }

    // The stream of the last open.
    QuarnPlatform::StreamId streamId() { return endpoint->streams().back(); }

    std::vector<std::string> texts() const { return log->texts(); }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;
    quarn::test::CRecordingLogScope log{9};
    CCoreAudEngine* engine = nullptr;
    int64_t liveAtStart = 0;
    int64_t blocksAtStart = 0;
    int32_t initsAtStart = 0;
};

using Texts = std::vector<std::string>;
