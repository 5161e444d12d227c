#include "quarn_platform/performance_counter.h"

#include <chrono>

#include "endpoint/installed_endpoint.h"

// The machine's steady clock, in nanoseconds; while the installed default endpoint runs on a
// manual clock, that clock: a simulated device and the counter that dates its positions then move
// in one time, as a real device and the machine's counter do, and a test in simulated time sees
// no real time pass between a position and its reading.
extern "C" {

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        return 0;
    }
    if (const auto endpoint = QuarnPlatform::installedEndpoint();
        endpoint && endpoint->clockMode() == QuarnPlatform::ClockMode::manual) {
        count->QuadPart = endpoint->now().count();
        return 1;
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
