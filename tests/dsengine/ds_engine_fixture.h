#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio_engine.h"
#include "dsengine/dsengine.h"
#include "quarn_platform/diagnostics.h"
#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"
#include "ref_ptr.h"
#include "support/recording_logger.h"

// The failure that tests inject where any failure will do, and how the engine writes it.
constexpr HRESULT kFailure = E_FAIL;
inline constexpr const char* kFailureText = "-2147467259";

// A DirectSound engine on a manual-clock endpoint with a capture back end, installed as the
// default endpoint, and a recording logger at level 6 that sees every message. Checks that every
// platform object is freed again.
class DsEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        liveAtStart = QuarnPlatform::liveComObjects();
    }

    void TearDown() override {
        QuarnPlatform::Faults::clearAll();
        engine.reset();
        QuarnPlatform::installDefaultEndpoint(nullptr);
        EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
    }

    void makeEndpoint(
        QuarnPlatform::DeviceDescription description = QuarnPlatform::defaultDeviceDescription()) {
        endpoint = QuarnPlatform::Endpoint::create(std::move(description),
                                                   QuarnPlatform::ClockMode::manual, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }

    // The endpoint (default device unless one was made) and the engine on it; the log is cleared.
    void makeEngine() {
        if (!endpoint) {
            makeEndpoint();
        }
        ASSERT_EQ(createDsEngine(engine.put()), kEngineOk);
        log->clear();
    }

    // makeEngine, then open with format and 100 ms.
    void openEngine(const AudioFormat& format) {
        makeEngine();
        ASSERT_EQ(engine->open(format, 100), kEngineOk);
        log->clear();
    }

    CDsEngine& ds() { return *static_cast<CDsEngine*>(engine.get()); }

    // The stream of the engine's stream buffer: the last one attached.
    QuarnPlatform::StreamId streamId() {
        const std::vector<QuarnPlatform::StreamId> ids = endpoint->streams();
        return ids.empty() ? 0 : ids.back();
    }

    QuarnPlatform::RingTruth ring() { return QuarnPlatform::ringTruth(*endpoint, streamId()); }

    bool playing() { return endpoint->truth(streamId()).started; }

    std::vector<uint8_t> played() { return capture->captured(streamId()); }

    void advanceMs(int64_t ms) { endpoint->advance(std::chrono::milliseconds(ms)); }

    // Writes frames of 16-bit stereo (see stereo16); true on success.
    bool writeFrames(const std::vector<uint8_t>& frames) {
        return engine->write(frames.data(), static_cast<uint32_t>(frames.size() / 4)) == kEngineOk;
    }

    quarn::test::CRecordingLogScope log{6};
    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;
    quarn::RefPtr<IAudioEngine> engine;
    int64_t liveAtStart = 0;
};

constexpr AudioFormat kStereo16At48k = {kSampleS16, 48000, 3};  // 4-byte frames, 4800 in 100 ms

// frames frames of 16-bit stereo, every sample distinct from its neighbours: frame i of the
// series that starts at first holds (first + i) * 2 and (first + i) * 2 + 1.
inline std::vector<uint8_t> stereo16(uint32_t first, uint32_t frames) {
    std::vector<uint8_t> bytes(size_t{frames} * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto left = static_cast<int16_t>((first + i) * 2);
        const auto right = static_cast<int16_t>((first + i) * 2 + 1);
        std::memcpy(bytes.data() + size_t{i} * 4, &left, 2);
        std::memcpy(bytes.data() + size_t{i} * 4 + 2, &right, 2);
    }
    return bytes;
}

// Names the cases of a parameterised test after their name field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& test) const {
        return test.param.name;
    }
};
