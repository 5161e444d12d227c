#pragma once

// Counters that let tests see that COM is balanced: objects freed, task memory freed,
// CoInitialize undone.

#include <cstddef>
#include <cstdint>

#include "quarn_platform/export.h"

namespace QuarnPlatform {

// Platform objects (IUnknown) alive in the process.
QPLATFORM_API int64_t liveComObjects();
// Blocks from CoTaskMemAlloc not yet freed.
QPLATFORM_API int64_t liveTaskMemBlocks();
// CoInitialize calls on the calling thread not yet balanced by CoUninitialize.
QPLATFORM_API int32_t comInitCount();

}  // namespace QuarnPlatform
