#include "dsengine/ds_volume_map.h"

#include <cmath>

namespace {

constexpr float kSilentVolume = 0.001f;

// Hundredths of a decibel per decade of volume: the silent volume maps to DSBVOLUME_MIN.
float attenuationPerDecade() {
    static const float k = static_cast<float>(DSBVOLUME_MIN) / log10f(kSilentVolume);
    return k;
}

}  // namespace

LONG volumeToAttenuation(float volume) {
    if (volume > kSilentVolume) {
        return static_cast<LONG>(attenuationPerDecade() * log10f(volume));
    }
    return DSBVOLUME_MIN;
}

float attenuationToVolume(LONG attenuation) {
    if (attenuation == DSBVOLUME_MIN) {
        return 0.0f;
    }
    return powf(10.0f, static_cast<float>(attenuation) / attenuationPerDecade());
}
