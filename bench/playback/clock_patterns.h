#pragma once

#include <memory>

#include "suite.h"

class WineSession;

// The clock of every host pattern on every kind of device: the simulated device whose padding
// counts every frame, the one whose padding falls in whole periods (10, 20 and 30 ms), the
// private sound server's null sink (one that rewinds, as a hardware sink does) and, with a Wine
// session, Wine's Core Audio and DirectSound. Prints a table by host pattern and one by device
// and engine; false when a run failed. The Wine session ends here, to make room for the server
// that rewinds.
bool runClockPatterns(const SuiteOptions& options, std::unique_ptr<WineSession> wine);
