#pragma once

#include <optional>

#include "audio_platform.h"

// The performance counter now, in seconds; none where it cannot be read.
inline std::optional<double> counterSeconds() {
    LARGE_INTEGER now{};
    LARGE_INTEGER perSecond{};
    if (QueryPerformanceCounter(&now) == 0 || QueryPerformanceFrequency(&perSecond) == 0 ||
        perSecond.QuadPart <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(now.QuadPart) / static_cast<double>(perSecond.QuadPart);
}
