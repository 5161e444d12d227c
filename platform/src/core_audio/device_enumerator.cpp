/*
 * Answers requests for the default playback device by wrapping the endpoint it was given in a new
 * device object on each successful call.
 */
#include "com/com_object.h"
#include "core_audio_objects.h"
#include "quarn_platform/faults.h"

namespace QuarnPlatform {

namespace {

class DeviceEnumerator final : public ComObject<IMMDeviceEnumerator> {
public:
    explicit DeviceEnumerator(std::shared_ptr<Endpoint> endpoint)
        : ComObject(IID_IMMDeviceEnumerator), m_endpoint(std::move(endpoint)) {}

    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
        QPLATFORM_CHECK_FAULT("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
        if (device == nullptr) {
            return E_POINTER;
        }
        *device = nullptr;
        // The role is only checked for range, so valid roles all lead to the same endpoint.
        if (flow < eRender || flow > eAll || role < eConsole || role > eCommunications) {
            return E_INVALIDARG;
        }
        // Capture and eAll are valid arguments that find nothing here, so they get E_NOTFOUND
        // rather than E_INVALIDARG, as does a lost endpoint.
        if (flow != eRender || !m_endpoint->description().hasDefaultEndpoint ||
            m_endpoint->lost()) {
            return E_NOTFOUND;
        }
        *device = makeDevice(m_endpoint);
        return S_OK;
    }

private:
    const std::shared_ptr<Endpoint> m_endpoint;
};

}  // namespace

IMMDeviceEnumerator* makeDeviceEnumerator(std::shared_ptr<Endpoint> endpoint) {
    return new DeviceEnumerator(std::move(endpoint));
}

}  // namespace QuarnPlatform
