// Volume and mute, as the attenuation of the stream buffer. While the device is lost a change
// succeeds and is kept for the reopened stream.

#include "dsengine/ds_volume_map.h"
#include "dsengine/dsengine.h"

int32_t CDsEngine::setVolume(float volume) {
    // Written so that a NaN is refused as well.
    if (!(volume >= 0.0f && volume <= 1.0f)) {
        return kEngineBadArgument;
    }
    if (m_lost) {
        m_volume = volume;
        return kEngineOk;
    }
    if (m_streamBuffer == nullptr) {
        return kEngineOk;
    }
    // The muted flag is not consulted: a volume makes a muted stream audible again.
    if (m_streamBuffer->SetVolume(volumeToAttenuation(volume)) != S_OK) {
        return kEnginePlatformError;
    }
    m_volume = volume;
    return kEngineOk;
}

float CDsEngine::getVolume() {
    LONG attenuation = 0;
    if (m_streamBuffer == nullptr || m_lost || m_streamBuffer->GetVolume(&attenuation) != S_OK) {
        return m_volume;
    }
    return attenuationToVolume(attenuation);
}

int32_t CDsEngine::setMute(bool mute) {
    if (m_lost) {
        m_muted = mute;
        return kEngineOk;
    }
    if (m_streamBuffer == nullptr) {
        return kEngineOk;
    }
    const LONG attenuation = mute ? DSBVOLUME_MIN : volumeToAttenuation(m_volume);
    if (m_streamBuffer->SetVolume(attenuation) != S_OK) {
        return kEnginePlatformError;
    }
    m_muted = mute;
    return kEngineOk;
}

bool CDsEngine::getMute() {
    LONG attenuation = 0;
    if (m_streamBuffer == nullptr || m_lost || m_streamBuffer->GetVolume(&attenuation) != S_OK) {
        return m_muted;
    }
    return attenuation == DSBVOLUME_MIN || m_muted;
}
