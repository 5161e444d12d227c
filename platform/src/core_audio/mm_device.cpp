/*
 * Represents the playback device, whose one use is to activate audio clients. Each successful
 * Activate makes a separate client, with its own stream once initialized, on the shared endpoint.
 */
#include "com/com_object.h"
#include "core_audio_objects.h"
#include "quarn_platform/faults.h"

namespace QuarnPlatform {

namespace {

class Device final : public ComObject<IMMDevice> {
public:
    explicit Device(std::shared_ptr<Endpoint> endpoint)
        : ComObject(IID_IMMDevice), m_endpoint(std::move(endpoint)) {}

    HRESULT Activate(REFIID iid, DWORD /*context*/, PROPVARIANT* activationParams,
                     void** object) override {
        QPLATFORM_CHECK_FAULT("IMMDevice::Activate");
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // No activation parameters are supported, so passing some is refused rather than ignored;
        // the context argument is not looked at.
        if (activationParams != nullptr) {
            return E_INVALIDARG;
        }
        if (!(iid == IID_IAudioClient)) {
            return E_NOINTERFACE;
        }
        *object = makeAudioClient(m_endpoint);
        return S_OK;
    }

private:
    const std::shared_ptr<Endpoint> m_endpoint;
};

}  // namespace

IMMDevice* makeDevice(std::shared_ptr<Endpoint> endpoint) {
    return new Device(std::move(endpoint));
}

}  // namespace QuarnPlatform
