#pragma once

#include <cstdint>

#include "audio_platform.h"

// The channel mask that plays a DirectSound speaker configuration (DSSPEAKER_CONFIG of what
// GetSpeakerConfig reports); stereo for direct out and for anything unknown.
int32_t layoutForSpeakerConfig(DWORD config);
