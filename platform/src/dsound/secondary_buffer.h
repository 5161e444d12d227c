#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "com/com_object.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"
#include "ring_stream.h"

namespace QuarnPlatform {

// A secondary buffer: a looping ring of bytes in the buffer's own format, attached to the
// endpoint as one stream for its whole life and started by Play. Lock hands out a staging copy
// of the ring's layout, and Unlock moves what was written there into the ring, so the device never
// reads bytes that the application is still writing.
class SecondaryBuffer final : public ComObject<IDirectSoundBuffer> {
public:
    // desc describes a valid secondary buffer (checked by the device).
    SecondaryBuffer(std::shared_ptr<Endpoint> endpoint, const DSBUFFERDESC& desc,
                    std::vector<uint8_t> format);

    // False when a sound server refused the buffer's stream or is gone: the buffer is no use.
    bool attached() const { return m_id != 0; }

    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override;
    HRESULT GetVolume(LONG* volume) override;
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
                 DWORD* bytes2, DWORD flags) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD playCursor) override;
    HRESULT SetFormat(const WAVEFORMATEX* format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override;
    HRESULT Restore() override;

private:
    ~SecondaryBuffer() override;

    struct LockedRange {
        bool active = false;
        DWORD offset = 0;
        DWORD first = 0;
        DWORD second = 0;
    };

    const std::shared_ptr<Endpoint> m_endpoint;
    const std::shared_ptr<RingStream> m_ring;  // its state under the endpoint's mutex
    const StreamId m_id;
    const DWORD m_flags;
    std::atomic<bool> m_playing{false};

    std::mutex m_lockGuard;  // guards the locked range and the staging bytes' hand-out
    LockedRange m_locked;
    std::vector<uint8_t> m_staging;
};

}  // namespace QuarnPlatform
