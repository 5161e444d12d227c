#pragma once

#include "audio_platform.h"

// DirectSound takes an attenuation in hundredths of a decibel, from DSBVOLUME_MIN (silence) to
// DSBVOLUME_MAX; the engine contract speaks of a linear volume from 0.0 to 1.0. The mapping is
// logarithmic, with a volume of 0.001 and below taken as silence.

// k x log10(volume), truncated toward zero, for a volume above 0.001; DSBVOLUME_MIN otherwise.
LONG volumeToAttenuation(float volume);

// 10 ^ (attenuation / k); exactly 0.0 for DSBVOLUME_MIN.
float attenuationToVolume(LONG attenuation);
