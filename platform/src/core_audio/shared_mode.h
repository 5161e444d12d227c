#pragma once

#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// Whether the device takes format, a valid one, exactly in shared mode: its mix format or one of
// its shared formats.
bool takesInSharedMode(const DeviceDescription& description, const FormatInfo& format);

}  // namespace QuarnPlatform
