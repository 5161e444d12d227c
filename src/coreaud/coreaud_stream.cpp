#include <cstring>

#include "coreaud/coreaud.h"
#include "log_site.h"

// The playback task's side: padding, buffer size and writes into the device buffer.

uint32_t CCoreAudEngine::getPadding() {
    if (m_audioClient == nullptr) {
        return 0;
    }
    UINT32 padding = 0;
    const HRESULT hr = m_audioClient->GetCurrentPadding(&padding);
    if (hr != S_OK) {
        QRN_LOG(3, "GetCurrentPadding Error: " << static_cast<long>(hr));
        return 0;
    }
    return padding;
}

uint32_t CCoreAudEngine::getBufferSize() {
    if (m_audioClient == nullptr) {
        return 0;
    }
    UINT32 size = 0;
    const HRESULT hr = m_audioClient->GetBufferSize(&size);
    if (hr != S_OK) {
        QRN_LOG(3, "GetBufferSize Error: " << static_cast<long>(hr));
        return 0;
    }
    return size;
}

int32_t CCoreAudEngine::write(const uint8_t* samples, uint32_t frames) {
    if (m_renderClient == nullptr || m_audioClient == nullptr) {
        return kEngineNotOpen;
    }
    if (samples == nullptr && frames > 0) {
        return kEngineBadArgument;
    }
    UINT32 padding = 0;
    UINT32 size = 0;
    m_audioClient->GetCurrentPadding(&padding);
    m_audioClient->GetBufferSize(&size);
    if (size - padding < frames) {
        return kEngineNoRoom;
    }
    BYTE* data = nullptr;
    if (m_renderClient->GetBuffer(frames, &data) != S_OK) {
        return kEnginePlatformError;
    }
    const size_t bytes = size_t{frames} * m_waveFormat.Format.nBlockAlign;
    if (bytes > 0) {
        std::memcpy(data, samples, bytes);
    }
    return m_renderClient->ReleaseBuffer(frames, 0) == S_OK ? kEngineOk : kEnginePlatformError;
}

// The stream keeps running and plays out what the device buffer holds.
int32_t CCoreAudEngine::reset() {
    return kEngineOk;
}

int32_t CCoreAudEngine::getBuffer(uint32_t frames, uint8_t** data) {
    if (m_renderClient == nullptr) {
        return kEngineNotOpen;
    }
    return m_renderClient->GetBuffer(frames, data) == S_OK ? kEngineOk : kEnginePlatformError;
}

int32_t CCoreAudEngine::releaseBuffer(uint32_t frames) {
    if (m_renderClient == nullptr) {
        return kEngineNotOpen;
    }
    return m_renderClient->ReleaseBuffer(frames, 0) == S_OK ? kEngineOk : kEnginePlatformError;
}
