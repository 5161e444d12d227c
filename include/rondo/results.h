#pragma once

#include <cstdint>

// Results of createQuarn and of the render's operations: 0 is success. Some numbers have two
// meanings, told apart by the operation that returned them. createQuarn also passes on the result
// of a failed Keel factory (keel/results.h).
namespace Rondo {

inline constexpr int32_t kOk = 0;
// getConfig was given a null place.
inline constexpr int32_t kNoPlace = 1;
// The output device or the platform under it failed: createQuarn when no engine could be
// created or the device's format could not be read, open, setVolume, setMute.
inline constexpr int32_t kPlatformError = 1;
// A wrong count or capacity, a null argument, or a volume outside 0.0 to 1.0.
inline constexpr int32_t kBadArgument = 2;
// setValue, getSupportedValues or getValue for a key that the operation does not know.
inline constexpr int32_t kUnknownKey = 6;
// pushFrame outside the playing state; the frame was not queued.
inline constexpr int32_t kNotPlaying = 6;
// The device does not take the format: open with a value that getSupportedValues did not list;
// createQuarn when the device's own format cannot be expressed.
inline constexpr int32_t kFormatRefused = 6;
// open when the render is not closed, close when it is not open.
inline constexpr int32_t kWrongState = 13;
// Memory could not be had: createQuarn for the render, pushFrame for a queue entry.
inline constexpr int32_t kNoMemory = 14;
// open when the listener's onOpen threw: the render closed the device again and stays closed.
inline constexpr int32_t kHostCallFailed = 15;
// IConfig::listKeys was given room for fewer than its five keys.
inline constexpr int32_t kCapacityTooSmall = 2055;

}  // namespace Rondo
