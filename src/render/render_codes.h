#pragma once

#include <cstdint>

namespace quarn {

// Result codes of the render's own operations; other values are an engine's or Keel's results,
// passed on unchanged.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoPlace = 1;      // a null place for a result
inline constexpr int32_t kBadArgument = 2;  // a wrong count, a null argument, a bad volume
inline constexpr int32_t kUnknownKey = 6;   // also: pushFrame outside the playing state
inline constexpr int32_t kNotPlaying = 6;
inline constexpr int32_t kWrongState = 13;  // open when not closed, close when not open
inline constexpr int32_t kNoMemory = 14;    // the render or a queue node could not be had
inline constexpr int32_t kCapacityTooSmall = 2055;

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
// lockData's mode: the render reads the samples.
inline constexpr int32_t kLockForReading = 1;

}  // namespace quarn
