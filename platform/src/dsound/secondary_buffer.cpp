#include "secondary_buffer.h"

#include <algorithm>

#include "quarn_platform/byte_ring.h"
#include "quarn_platform/faults.h"

namespace QuarnPlatform {

SecondaryBuffer::SecondaryBuffer(std::shared_ptr<Endpoint> endpoint, const DSBUFFERDESC& desc,
                                 std::vector<uint8_t> format)
    : ComObject(IID_IDirectSoundBuffer),
      m_endpoint(std::move(endpoint)),
      m_ring(std::make_shared<RingStream>(std::move(format), desc.dwBufferBytes, m_endpoint.get())),
      m_id(m_endpoint->attach(m_ring)),
      m_flags(desc.dwFlags),
      m_staging(desc.dwBufferBytes) {
    {
        Endpoint::Guard guard = m_endpoint->lock();
        m_ring->setId(m_id);
    }
    registerRing(m_ring);
}

SecondaryBuffer::~SecondaryBuffer() {
    m_endpoint->stop(m_id);
    m_endpoint->detach(m_id);
}

HRESULT SecondaryBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::GetCurrentPosition");
    if (playCursor == nullptr && writeCursor == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    Endpoint::Guard guard = m_endpoint->catchUp();
    if (m_endpoint->lost()) {
        return DSERR_BUFFERLOST;
    }
    const DWORD cursor = m_ring->playCursor();
    if (playCursor != nullptr) {
        // The byte being heard: the ring's read cursor less what the device took and has not
        // played yet.
        const DWORD unheard = m_ring->unheardInDevice() * m_ring->format().blockAlign;
        *playCursor =
            ByteRing::advance(cursor, m_ring->size() - unheard % m_ring->size(), m_ring->size());
    }
    if (writeCursor != nullptr) {
        // The first byte that the device has not taken: what is written from here on is heard.
        *writeCursor = cursor;
    }
    return S_OK;
}

HRESULT SecondaryBuffer::GetVolume(LONG* volume) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::GetVolume");
    if ((m_flags & DSBCAPS_CTRLVOLUME) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    if (volume == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    Endpoint::Guard guard = m_endpoint->lock();
    *volume = m_ring->attenuation();
    return S_OK;
}

HRESULT SecondaryBuffer::GetStatus(DWORD* status) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::GetStatus");
    if (status == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    // A buffer whose device is gone plays no more.
    *status = m_playing.load() && !m_endpoint->lost() ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
    return S_OK;
}

HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1,
                              LPVOID* region2, DWORD* bytes2, DWORD flags) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Lock");
    const DWORD size = m_ring->size();
    if (region1 == nullptr || bytes1 == nullptr || flags != 0 || offset >= size || bytes == 0 ||
        bytes > size) {
        return DSERR_INVALIDPARAM;
    }
    if (m_endpoint->lost()) {
        return DSERR_BUFFERLOST;
    }
    ByteRing::Regions regions = ByteRing::split(offset, bytes, size);
    if (region2 == nullptr || bytes2 == nullptr) {
        regions.second = 0;  // no place for the wrapped part: the lock ends at the buffer's end
    }
    std::lock_guard lock(m_lockGuard);
    // A lock that was never unlocked is given up: its bytes never reach the ring.
    m_locked = {true, offset, regions.first, regions.second};
    *region1 = m_staging.data() + offset;
    *bytes1 = regions.first;
    if (region2 != nullptr && bytes2 != nullptr) {
        *region2 = regions.second != 0 ? m_staging.data() : nullptr;
        *bytes2 = regions.second;
    }
    return S_OK;
}

HRESULT SecondaryBuffer::Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Unlock");
    runUnlockHold(m_endpoint.get());
    std::lock_guard lock(m_lockGuard);
    if (!m_locked.active) {
        return DSERR_INVALIDCALL;
    }
    if (region1 != m_staging.data() + m_locked.offset || bytes1 > m_locked.first ||
        bytes2 > m_locked.second || (bytes2 != 0 && region2 != m_staging.data())) {
        return DSERR_INVALIDPARAM;
    }
    m_locked.active = false;
    // A long lock (more than a quarter of the ring, more than a writer keeps pending) that wrote
    // nothing but silence fills the ring ahead of the writer's frames.
    const uint8_t silence = silenceByte(m_ring->format());
    const auto silent = [&](const uint8_t* from, DWORD bytes) {
        return std::all_of(from, from + bytes, [silence](uint8_t byte) { return byte == silence; });
    };
    const bool filler = bytes1 + bytes2 > m_ring->size() / 4 &&
                        silent(m_staging.data() + m_locked.offset, bytes1) &&
                        silent(m_staging.data(), bytes2);
    {
        Endpoint::Guard guard = m_endpoint->catchUp();
        m_ring->store(m_locked.offset, m_staging.data() + m_locked.offset, bytes1, filler);
        if (bytes2 != 0) {
            m_ring->store(0, m_staging.data(), bytes2, filler);
        }
    }
    // A sound server that is waiting for the ring takes the new bytes now.
    m_endpoint->feed(m_id);
    return S_OK;
}

HRESULT SecondaryBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Play");
    if (reserved != 0 || priority != 0) {
        return DSERR_INVALIDPARAM;
    }
    // This device plays looping buffers only.
    if ((flags & DSBPLAY_LOOPING) == 0) {
        return DSERR_INVALIDCALL;
    }
    if (m_endpoint->lost()) {
        return DSERR_BUFFERLOST;
    }
    m_endpoint->start(m_id);
    m_playing = true;
    return S_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD playCursor) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::SetCurrentPosition");
    if (playCursor >= m_ring->size()) {
        return DSERR_INVALIDPARAM;
    }
    Endpoint::Guard guard = m_endpoint->catchUp();
    m_ring->moveCursor(playCursor);
    return S_OK;
}

HRESULT SecondaryBuffer::SetFormat(const WAVEFORMATEX* /*format*/) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::SetFormat");
    return DSERR_INVALIDCALL;  // a secondary buffer keeps the format it was made with
}

HRESULT SecondaryBuffer::SetVolume(LONG volume) {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::SetVolume");
    if ((m_flags & DSBCAPS_CTRLVOLUME) == 0) {
        return DSERR_CONTROLUNAVAIL;
    }
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) {
        return DSERR_INVALIDPARAM;
    }
    Endpoint::Guard guard = m_endpoint->catchUp();
    m_ring->setAttenuation(volume);
    return S_OK;
}

HRESULT SecondaryBuffer::Stop() {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Stop");
    m_endpoint->stop(m_id);
    m_playing = false;
    return S_OK;
}

HRESULT SecondaryBuffer::Restore() {
    QPLATFORM_CHECK_FAULT("IDirectSoundBuffer::Restore");
    // Nothing to restore while the device is gone.
    return m_endpoint->lost() ? DSERR_BUFFERLOST : S_OK;
}

}  // namespace QuarnPlatform
