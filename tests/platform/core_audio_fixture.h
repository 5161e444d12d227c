#pragma once

#include <gtest/gtest.h>

#include "com_ref.h"
#include "quarn_platform/core_audio.h"
#include "quarn_platform/diagnostics.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"

// A manual-clock endpoint with a capture back end installed as the default, and an audio client
// made on it through the enumerator and the device. Checks that every platform object made by
// the test is freed again.
class CoreAudioFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QuarnPlatform::Faults::clearAll();
        liveAtStart = QuarnPlatform::liveComObjects();
        blocksAtStart = QuarnPlatform::liveTaskMemBlocks();
    }

    void TearDown() override {
        QuarnPlatform::Faults::clearAll();
        client.reset();
        QuarnPlatform::installDefaultEndpoint(nullptr);
        EXPECT_EQ(QuarnPlatform::liveComObjects(), liveAtStart);
        EXPECT_EQ(QuarnPlatform::liveTaskMemBlocks(), blocksAtStart);
    }

    void makeEndpoint(
        QuarnPlatform::DeviceDescription description = QuarnPlatform::defaultDeviceDescription()) {
        endpoint = QuarnPlatform::Endpoint::create(std::move(description),
                                                   QuarnPlatform::ClockMode::manual, capture);
        QuarnPlatform::installDefaultEndpoint(endpoint);
    }

    // Enumerator, default device and audio client on the installed endpoint.
    void makeClient() {
        ComRef<IMMDeviceEnumerator> enumerator;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, enumerator.putVoid()),
                  S_OK);
        ComRef<IMMDevice> device;
        ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
        ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.putVoid()), S_OK);
    }

    std::shared_ptr<QuarnPlatform::CaptureBackEnd> capture =
        std::make_shared<QuarnPlatform::CaptureBackEnd>();
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint;
    ComRef<IAudioClient> client;
    int64_t liveAtStart = 0;
    int64_t blocksAtStart = 0;
};
