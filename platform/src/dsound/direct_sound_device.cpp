/*
 * Implements the DirectSound device object, which creates buffers on an endpoint and reports its
 * capabilities. SetCooperativeLevel has to succeed before CreateSoundBuffer will make anything.
 * That call then splits into a primary path, which takes no size or format, and a secondary path,
 * which checks both against the device before attaching a buffer.
 */
#include "direct_sound_device.h"

#include <vector>

#include "primary_buffer.h"
#include "quarn_platform/faults.h"
#include "quarn_platform/format_records.h"
#include "secondary_buffer.h"

namespace QuarnPlatform {

namespace {

constexpr DWORD kHighestCooperativeLevel = 4;  // write-primary

}  // namespace

// Level 0 stands for not yet set. The level is atomic and held by shared pointer because primary
// buffers are given that pointer, not a copy of the value.
DirectSoundDevice::DirectSoundDevice(std::shared_ptr<Endpoint> endpoint)
    : ComObject(IID_IDirectSound8),
      m_endpoint(std::move(endpoint)),
      m_cooperativeLevel(std::make_shared<std::atomic<DWORD>>(0)) {}

HRESULT DirectSoundDevice::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                             IUnknown* outer) {
    QPLATFORM_CHECK_FAULT("IDirectSound8::CreateSoundBuffer");
    // The caller must fill in dwSize; a structure of another size is refused before its other
    // fields are read.
    if (desc == nullptr || buffer == nullptr || outer != nullptr ||
        desc->dwSize != sizeof(DSBUFFERDESC)) {
        return DSERR_INVALIDPARAM;
    }
    if (m_cooperativeLevel->load() == 0) {
        return DSERR_INVALIDCALL;
    }
    if ((desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0) {
        return createPrimary(*desc, buffer);
    }
    return createSecondary(*desc, buffer);
}

HRESULT DirectSoundDevice::createPrimary(const DSBUFFERDESC& desc, IDirectSoundBuffer** buffer) {
    if (desc.dwBufferBytes != 0 || desc.lpwfxFormat != nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *buffer = new PrimaryBuffer(m_endpoint, m_cooperativeLevel);
    return S_OK;
}

// Validates in order of size, format, rate and device support, and leaves *buffer unwritten on
// failure.
HRESULT DirectSoundDevice::createSecondary(const DSBUFFERDESC& desc, IDirectSoundBuffer** buffer) {
    if (desc.lpwfxFormat == nullptr || desc.dwBufferBytes < DSBSIZE_MIN ||
        desc.dwBufferBytes > DSBSIZE_MAX) {
        return DSERR_INVALIDPARAM;
    }
    const size_t formatSize = claimedFormatSize(*desc.lpwfxFormat);
    const FormatInfo format = describeFormat(desc.lpwfxFormat, formatSize);
    if (!format.valid) {
        return DSERR_BADFORMAT;
    }
    const DeviceDescription& device = m_endpoint->description();
    // Checked apart from devicePlaysFormat so that a rate outside the device's limits gives
    // DSERR_INVALIDPARAM, not DSERR_BADFORMAT.
    if (format.rate < device.minSecondaryRate || format.rate > device.maxSecondaryRate) {
        return DSERR_INVALIDPARAM;
    }
    if (!devicePlaysFormat(device, format)) {
        return DSERR_BADFORMAT;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(desc.lpwfxFormat);
    auto* made =
        new SecondaryBuffer(m_endpoint, desc, std::vector<uint8_t>(bytes, bytes + formatSize));
    // Construction can finish without the endpoint taking the buffer. Releasing the only reference
    // then destroys it, and the endpoint's state selects the error.
    if (!made->attached()) {
        made->Release();
        return m_endpoint->lost() ? DSERR_NODRIVER : DSERR_BADFORMAT;
    }
    *buffer = made;
    return S_OK;
}

// dwSize must be set on entry. The structure is then cleared, so capabilities not filled in below
// read as 0.
HRESULT DirectSoundDevice::GetCaps(DSCAPS* caps) {
    QPLATFORM_CHECK_FAULT("IDirectSound8::GetCaps");
    if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) {
        return DSERR_INVALIDPARAM;
    }
    const DeviceDescription& device = m_endpoint->description();
    *caps = DSCAPS{};
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = (device.primary16Bit ? DSCAPS_PRIMARY16BIT : 0) |
                    (device.primary8Bit ? DSCAPS_PRIMARY8BIT : 0);
    caps->dwMinSecondarySampleRate = device.minSecondaryRate;
    caps->dwMaxSecondarySampleRate = device.maxSecondaryRate;
    return S_OK;
}

// The window is only checked for null and is not kept. A later call replaces the level, and levels
// 1 to 4 are accepted.
HRESULT DirectSoundDevice::SetCooperativeLevel(HWND window, DWORD level) {
    QPLATFORM_CHECK_FAULT("IDirectSound8::SetCooperativeLevel");
    if (window == nullptr || level == 0 || level > kHighestCooperativeLevel) {
        return DSERR_INVALIDPARAM;
    }
    m_cooperativeLevel->store(level);
    return S_OK;
}

HRESULT DirectSoundDevice::GetSpeakerConfig(DWORD* config) {
    QPLATFORM_CHECK_FAULT("IDirectSound8::GetSpeakerConfig");
    if (config == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *config = m_endpoint->description().speakerConfig;
    return S_OK;
}

}  // namespace QuarnPlatform
