#include "coreaud/coreaud.h"
#include "log_site.h"

// Volume and mute of the stream's session. Without a session (not open) a change succeeds and is
// not remembered; while the device is lost it succeeds and is kept for the reopened stream.

int32_t CCoreAudEngine::setVolume(float volume) {
    if (!(volume >= 0.0f && volume <= 1.0f)) {
        return kEngineBadArgument;
    }
    if (m_lost) {
        m_volume = volume;
        return kEngineOk;
    }
    if (m_sessionVolume == nullptr) {
        return kEngineOk;
    }
    if (m_sessionVolume->SetMasterVolume(volume, nullptr) != S_OK) {
        return kEnginePlatformError;
    }
    m_volume = volume;
    return kEngineOk;
}

float CCoreAudEngine::getVolume() {
    if (m_sessionVolume == nullptr || m_lost) {
        return m_volume;
    }
    float level = m_volume;
    if (m_sessionVolume->GetMasterVolume(&level) != S_OK) {
        QRN_LOG(3, "Cant Get Master Volume");
    }
    return level;
}

int32_t CCoreAudEngine::setMute(bool mute) {
    if (m_lost) {
        m_muted = mute;
        return kEngineOk;
    }
    if (m_sessionVolume == nullptr) {
        return kEngineOk;
    }
    if (m_sessionVolume->SetMute(mute ? 1 : 0, nullptr) != S_OK) {
        return kEnginePlatformError;
    }
    m_muted = mute;
    return kEngineOk;
}

bool CCoreAudEngine::getMute() {
    if (m_sessionVolume == nullptr || m_lost) {
        return m_muted;
    }
    BOOL muted = 0;
    if (m_sessionVolume->GetMute(&muted) != S_OK) {
        QRN_LOG(3, "Cant Get Mute");
        return m_muted;
    }
    return muted == 1;
}
