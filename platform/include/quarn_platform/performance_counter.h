#pragma once

// The performance counter under its Windows names: a steady count of the machine's time, the one
// that IAudioClock::GetPosition dates its positions by.

#include <cstdint>

#include "quarn_platform/com.h"
#include "quarn_platform/export.h"

union LARGE_INTEGER {
    int64_t QuadPart;
};

extern "C" {
// Counts since an arbitrary origin; never fails here.
QPLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Counts a second.
QPLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
}
