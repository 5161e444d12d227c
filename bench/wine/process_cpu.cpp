/*
 * Adds the current process's kernel and user times and converts them to milliseconds.
 */
#include "process_cpu.h"

#include <windows.h>

namespace {

double milliseconds(const FILETIME& time) {
    // The two 32-bit halves form one 64-bit count; 50,000 ticks make 5 ms.
    const ULONGLONG ticks = (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 10'000.0;  // 100 ns units
}

}  // namespace

double processCpuMs() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return -1.0;
    }
    return milliseconds(kernel) + milliseconds(user);
}
