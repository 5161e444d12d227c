#pragma once

#include <cstdint>

// Result codes of Keel's entry points and operations.
namespace Keel {

inline constexpr int32_t kOk = 0;
// A null place, a null argument, or an unlock by a thread that does not hold the mutex.
inline constexpr int32_t kBadArgument = 1;
// Memory or a thread could not be had.
inline constexpr int32_t kNoResources = 2;
// The task loop has been shut down.
inline constexpr int32_t kStopped = 3;
// waitIdle or shutdown called from the loop's own thread, which cannot wait for itself.
inline constexpr int32_t kOnLoopThread = 4;
// A log file could not be opened.
inline constexpr int32_t kCannotOpen = 5;

}  // namespace Keel
