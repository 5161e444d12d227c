#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "com/com_object.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The primary buffer: it only carries the device's mixing format, the mix format of the endpoint
// until SetFormat replaces it. The device mixes into it on its own, so it cannot be locked,
// played or attenuated here.
class PrimaryBuffer final : public ComObject<IDirectSoundBuffer> {
public:
    // cooperativeLevel: the level of the device that made the buffer, as it changes.
    PrimaryBuffer(std::shared_ptr<Endpoint> endpoint,
                  std::shared_ptr<const std::atomic<DWORD>> cooperativeLevel);

    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override;
    HRESULT GetVolume(LONG* volume) override;
    HRESULT GetStatus(DWORD* status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
                 DWORD* bytes2, DWORD flags) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD playCursor) override;
    // Takes a valid format that the device mixes in: 8-bit and 16-bit PCM as the device's
    // primary flags allow, 24 and 32-bit PCM, 32-bit float, at a rate within its secondary range.
    HRESULT SetFormat(const WAVEFORMATEX* format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) override;
    HRESULT Restore() override;

private:
    ~PrimaryBuffer() override = default;

    const std::shared_ptr<Endpoint> m_endpoint;
    const std::shared_ptr<const std::atomic<DWORD>> m_cooperativeLevel;
    std::mutex m_guard;
    std::vector<uint8_t> m_format;
};

// Whether the device mixes in a format (see PrimaryBuffer::SetFormat).
bool devicePlaysFormat(const DeviceDescription& device, const FormatInfo& format);

}  // namespace QuarnPlatform
