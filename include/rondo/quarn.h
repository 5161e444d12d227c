#pragma once

#include <cstdint>

#include "rondo/render.h"

// The library's one export: builds a render and stores its Rondo::IAudioRender, with one
// reference for the caller, at *render. Returns 0, or the failed step's result with *render left
// as it was.
extern "C" KEEL_API int32_t createQuarn(Rondo::IAudioRender** render);
