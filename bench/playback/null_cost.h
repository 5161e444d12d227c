#pragma once

#include "suite.h"

// The render's own cost on the null device with the host on its own timer, beside SDL2's dummy
// driver (where SDL2 is) and beside threads that only wake as often as each does, round by round
// in one run, medians; with options.compare, the render's rows of that program too. Prints the
// table; false when a run failed.
bool runNullCost(const SuiteOptions& options);
