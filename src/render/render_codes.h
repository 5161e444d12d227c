#pragma once

#include <cstdint>

#include "rondo/results.h"
#include "zentra/frame.h"

namespace quarn {

// Result codes of the render's own operations, as the host sees them; other values are an
// engine's or Keel's results, passed on unchanged.
using Rondo::kBadArgument;
using Rondo::kCapacityTooSmall;
using Rondo::kHostCallFailed;
using Rondo::kNoMemory;
using Rondo::kNoPlace;
using Rondo::kNotPlaying;
using Rondo::kOk;
using Rondo::kUnknownKey;
using Rondo::kWrongState;

// Transport states; the host never sees kConstructed.
enum RenderState : int32_t {
    kConstructed = 0,
    kClosed = 1,
    kOpen = 2,
    kPlaying = 3,
};

// What the render asks of its engine and its task loop.
inline constexpr int64_t kDeviceBufferMs = 100;
inline constexpr int32_t kTaskLoopKind = 2;
inline constexpr uint32_t kDataWaitMs = 100;
using Zentra::kLockForReading;

}  // namespace quarn
