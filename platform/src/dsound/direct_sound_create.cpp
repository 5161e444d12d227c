#include "com/com_object.h"
#include "direct_sound_device.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/faults.h"

extern "C" {

HRESULT DirectSoundCreate8(LPCGUID device, IDirectSound8** directSound, IUnknown* outer) {
    QPLATFORM_CHECK_FAULT("DirectSoundCreate8");
    if (directSound == nullptr || outer != nullptr) {
        return DSERR_INVALIDPARAM;
    }
    // Only the default playback device exists.
    if (device != nullptr) {
        return DSERR_NODRIVER;
    }
    std::shared_ptr<QuarnPlatform::Endpoint> endpoint = QuarnPlatform::defaultEndpoint();
    if (!endpoint->description().hasDirectSound || endpoint->lost()) {
        return DSERR_NODRIVER;
    }
    *directSound = new QuarnPlatform::DirectSoundDevice(std::move(endpoint));
    return S_OK;
}

HWND GetDesktopWindow() {
    // Any handle that is not null and stays the same: there is one desktop.
    static int desktop = 0;
    return &desktop;
}

}  // extern "C"
