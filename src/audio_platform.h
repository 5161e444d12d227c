#pragma once

// The audio platform's calls, records and codes, under their Windows names: on Windows the
// system's own (COM, Core Audio, DirectSound, the performance counter and the wave format records
// of the SDK), elsewhere our platform layer, which offers the same names. The engines and the
// wave format routines include this header and no other platform header, so that this is the one
// place where the two builds differ.

#if defined(_WIN32)
// In this order: each header builds on the types of those before it (ksmedia.h defines the
// float subformat only after mmreg.h).
#include <objbase.h>

#include <mmreg.h>

#include <ksmedia.h>

#include <mmdeviceapi.h>

#include <audioclient.h>

#include <dsound.h>
#else
#include "quarn_platform/com.h"
#include "quarn_platform/core_audio.h"
#include "quarn_platform/direct_sound.h"
#include "quarn_platform/performance_counter.h"
#include "quarn_platform/wave_format.h"
#endif

// Wrap-around arithmetic of a looping byte ring, shared with the platform layer's DirectSound.
#include "quarn_platform/byte_ring.h"
