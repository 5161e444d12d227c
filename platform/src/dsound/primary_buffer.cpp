/*
 * Answers the calls on a primary buffer, which holds a format but no sound data. The position,
 * volume and locking calls fail with fixed codes, while Play, Stop and Restore succeed and change
 * nothing. SetFormat is the one call that alters state, once devicePlaysFormat has matched the
 * format against the endpoint's description. Each method runs its fault check before it looks at
 * its arguments.
 */
#include "primary_buffer.h"

#include "quarn_platform/faults.h"
#include "quarn_platform/format_records.h"

namespace QuarnPlatform {

// Rates at either end of the range pass. The primary flags matter only for 8 and 16-bit samples
// that are not float: a device without primary16Bit refuses those of 16 bits but still takes 24.
bool devicePlaysFormat(const DeviceDescription& device, const FormatInfo& format) {
    if (!format.valid || format.rate < device.minSecondaryRate ||
        format.rate > device.maxSecondaryRate) {
        return false;
    }
    if (format.type == SampleType::ieeeFloat) {
        return format.bits == 32;
    }
    switch (format.bits) {
        case 8:
            return device.primary8Bit;
        case 16:
            return device.primary16Bit;
        default:
            return format.bits == 24 || format.bits == 32;
    }
}

// m_format is read through m_endpoint because the parameter has been moved from by then, so
// m_endpoint must stay declared before m_format.
PrimaryBuffer::PrimaryBuffer(std::shared_ptr<Endpoint> endpoint,
                             std::shared_ptr<const std::atomic<DWORD>> cooperativeLevel)
    : ComObject(IID_IDirectSoundBuffer),
      m_endpoint(std::move(endpoint)),
      m_cooperativeLevel(std::move(cooperativeLevel)),
      m_format(m_endpoint->description().mixFormat) {}

HRESULT PrimaryBuffer::GetCurrentPosition(DWORD* /*playCursor*/, DWORD* /*writeCursor*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::GetCurrentPosition");
    return DSERR_INVALIDCALL;
}

HRESULT PrimaryBuffer::GetVolume(LONG* /*volume*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::GetVolume");
    return DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::GetStatus(DWORD* status) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::GetStatus");
    if (status == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *status = 0;
    return S_OK;
}

HRESULT PrimaryBuffer::Lock(DWORD /*offset*/, DWORD /*bytes*/, LPVOID* /*region1*/,
                            DWORD* /*bytes1*/, LPVOID* /*region2*/, DWORD* /*bytes2*/,
                            DWORD /*flags*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Lock");
    return DSERR_PRIOLEVELNEEDED;
}

HRESULT PrimaryBuffer::Play(DWORD /*reserved*/, DWORD /*priority*/, DWORD /*flags*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Play");
    return S_OK;  // the device mixes whenever a stream plays
}

HRESULT PrimaryBuffer::SetCurrentPosition(DWORD /*playCursor*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::SetCurrentPosition");
    return DSERR_INVALIDCALL;
}

HRESULT PrimaryBuffer::SetFormat(const WAVEFORMATEX* format) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::SetFormat");
    if (format == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    // Read from the shared atomic at each call, so a level raised after the buffer was made counts
    // here. Until one is set it is 0, and the call fails.
    if (m_cooperativeLevel->load() < DSSCL_PRIORITY) {
        return DSERR_PRIOLEVELNEEDED;
    }
    // One size serves both the check and the copy, so the bytes stored are the ones described.
    const size_t size = claimedFormatSize(*format);
    if (!devicePlaysFormat(m_endpoint->description(), describeFormat(format, size))) {
        return DSERR_BADFORMAT;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(format);
    // A refused format has returned by now and leaves the earlier one in place.
    std::lock_guard lock(m_guard);
    m_format.assign(bytes, bytes + size);
    return S_OK;
}

HRESULT PrimaryBuffer::SetVolume(LONG /*volume*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::SetVolume");
    return DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::Stop() {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Stop");
    return S_OK;
}

HRESULT PrimaryBuffer::Unlock(LPVOID /*region1*/, DWORD /*bytes1*/, LPVOID /*region2*/,
                              DWORD /*bytes2*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Unlock");
    return DSERR_INVALIDCALL;
}

HRESULT PrimaryBuffer::Restore() {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Restore");
    return S_OK;
}

}  // namespace QuarnPlatform
