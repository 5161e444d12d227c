#pragma once

#include <cstdint>

// A manual time source for the Keel timers of a test executable: linked in, it defines
// Keel::createTimer, so every timer that the code under test creates moves only when the test
// advances the time. Each timer keeps the Keel timer's contract: frozen from stop to start, and
// growing from its frozen value while it runs.
namespace quarn::test {

// Advances every running timer by ms.
void advanceManualTime(uint32_t ms);

// Timers made from now on start from ms instead of 0 (a timer that has run for weeks).
void setManualTimerOrigin(uint32_t ms);

// Timers alive now.
int32_t manualTimers();

}  // namespace quarn::test
