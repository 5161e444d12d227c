#pragma once

#include <cstdint>

// One reading of the render's clock beside the truth of the same moment.
struct ClockSample {
    double seconds;      // since the readings began, in the truth's time
    int64_t clock;       // getTime, in samples
    double truthFrames;  // the frame being heard, within what the render supplied
};
