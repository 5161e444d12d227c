#include "quarn_platform/performance_counter.h"

#include <chrono>

// The machine's steady clock, in nanoseconds.
extern "C" {

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        return 0;
    }
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    return 1;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        return 0;
    }
    frequency->QuadPart = 1'000'000'000;
    return 1;
}
}
