/*
 * Tests the simulated COM layer beneath the audio client: the counts of initializations, task
 * memory blocks and live objects, and the way from CoCreateInstance through the device enumerator
 * and the device to an audio client. The endpoint's description decides which of these steps can
 * succeed, so it is installed before the enumerator is asked for. Injected faults are set by call
 * name and checked for leaving nothing changed.
 */
#include <gtest/gtest.h>

#include "core_audio_fixture.h"

using namespace QuarnPlatform;

namespace {

TEST(ComBasicsTest, CoInitializeCountsPerThread) {
    const int32_t before = comInitCount();
    // The thread may already be initialized when the test begins. S_FALSE is still a success that
    // counts, so both calls need a CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), before == 0 ? S_OK : S_FALSE);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(comInitCount(), before + 2);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(comInitCount(), before);
}

TEST(ComBasicsTest, TaskMemoryIsCounted) {
    const int64_t before = liveTaskMemBlocks();
    void* block = CoTaskMemAlloc(40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(liveTaskMemBlocks(), before + 1);
    CoTaskMemFree(block);
    // Freeing null is allowed and must not lower the count, or the check below would come out one
    // short.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(liveTaskMemBlocks(), before);
}

// Adds nothing to CoreAudioFixture; it gives the tests below a suite name of their own.
class CoCreateInstanceTest : public CoreAudioFixture {};

TEST_F(CoCreateInstanceTest, MakesOnlyTheDeviceEnumerator) {
    makeEndpoint();
    // A non-null start value lets the test see that a refused creation sets the result to null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, nullptr),
              E_POINTER);
    // An interface's identifier is passed where a class identifier belongs, so no such class is
    // found.
    EXPECT_EQ(
        CoCreateInstance(IID_IAudioClient, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IAudioClient, &object),
        E_NOINTERFACE);
    // The outer object is just a non-null address with no COM object behind it, so this relies on
    // aggregation being refused before anything is called through it.
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, reinterpret_cast<IUnknown*>(&object),
                               CLSCTX_ALL, IID_IMMDeviceEnumerator, &object),
              CLASS_E_NOAGGREGATION);
}

TEST_F(CoCreateInstanceTest, ReferenceCountsAreRealAndQueryInterfaceKnowsTheInterface) {
    makeEndpoint();
    makeClient();
    // makeClient leaves a single reference, so AddRef gives 2 and Release brings it back to 1.
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
    ComRef<IUnknown> unknown;
    EXPECT_EQ(client->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    // COM identity: asking for IUnknown must lead to the same object, not to a copy.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(client.get()));
    ComRef<IUnknown> other;
    EXPECT_EQ(client->QueryInterface(IID_IMMDevice, other.putVoid()), E_NOINTERFACE);
    EXPECT_FALSE(other);
    // Objects are counted here, not references: the client is held by both client and unknown but
    // adds one.
    EXPECT_EQ(liveComObjects(), liveAtStart + 1);  // enumerator and device are gone
}

TEST_F(CoCreateInstanceTest, CoreAudioCanBeMissing) {
    DeviceDescription description = defaultDeviceDescription();
    description.hasEnumerator = false;
    makeEndpoint(description);
    ComRef<IMMDeviceEnumerator> enumerator;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, enumerator.putVoid()),
              REGDB_E_CLASSNOTREG);

    description.hasEnumerator = true;
    description.hasDefaultEndpoint = false;
    // The changed description takes effect only through a new endpoint. This time the enumerator
    // can be created, and the missing device shows one step later.
    makeEndpoint(description);
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, enumerator.putVoid()),
              S_OK);
    ComRef<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), E_NOTFOUND);
    EXPECT_FALSE(device);
}

TEST_F(CoCreateInstanceTest, TheDeviceActivatesAudioClientsOnly) {
    makeEndpoint();
    ComRef<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, enumerator.putVoid()),
              S_OK);
    ComRef<IMMDevice> device;
    // The endpoint offers playback only, so asking for a capture device finds nothing.
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), E_NOTFOUND);
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, nullptr), E_POINTER);
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
    ComRef<IUnknown> object;
    // A render client comes from an initialized audio client's GetService, not from the device.
    EXPECT_EQ(device->Activate(IID_IAudioRenderClient, CLSCTX_ALL, nullptr, object.putVoid()),
              E_NOINTERFACE);
    EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, nullptr), E_POINTER);
}

TEST_F(CoCreateInstanceTest, AnInjectedFaultIsReturnedWithNothingDone) {
    makeEndpoint();
    // The fault is used up by the next call, so the creation further down succeeds without
    // clearing it.
    Faults::set("CoCreateInstance", E_OUTOFMEMORY, Faults::Repeat::once);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, &object),
              E_OUTOFMEMORY);
    // An injected fault leaves even the result pointer alone, unlike the ordinary refusals, which
    // set it to null.
    EXPECT_EQ(object, reinterpret_cast<void*>(1));
    // Both faults wait for their own call, so the successful creation in between does not use them
    // up. Repeating each call then shows that the failure left the enumerator and the device
    // usable.
    Faults::set("IMMDeviceEnumerator::GetDefaultAudioEndpoint", E_FAIL, Faults::Repeat::once);
    Faults::set("IMMDevice::Activate", E_FAIL, Faults::Repeat::once);
    ComRef<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, enumerator.putVoid()),
              S_OK);
    ComRef<IMMDevice> device;
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), E_FAIL);
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), S_OK);
    EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.putVoid()), E_FAIL);
    EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.putVoid()), S_OK);
}

}  // namespace
