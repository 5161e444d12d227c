#pragma once

#include <atomic>
#include <memory>

#include "com/com_object.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The DirectSound device of an endpoint: its capabilities and speaker configuration come from the
// endpoint's device description, and every buffer it makes plays on that endpoint.
class DirectSoundDevice final : public ComObject<IDirectSound8> {
public:
    explicit DirectSoundDevice(std::shared_ptr<Endpoint> endpoint);

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                              IUnknown* outer) override;
    HRESULT GetCaps(DSCAPS* caps) override;
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override;
    HRESULT GetSpeakerConfig(DWORD* config) override;

private:
    ~DirectSoundDevice() override = default;

    HRESULT createPrimary(const DSBUFFERDESC& desc, IDirectSoundBuffer** buffer);
    HRESULT createSecondary(const DSBUFFERDESC& desc, IDirectSoundBuffer** buffer);

    const std::shared_ptr<Endpoint> m_endpoint;
    const std::shared_ptr<std::atomic<DWORD>> m_cooperativeLevel;  // 0 until set
};

}  // namespace QuarnPlatform
