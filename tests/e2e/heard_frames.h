#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarn::test {

// What a recording of the monitor holds of frames pushed by a PatternHost (whose every sample
// frame names its index).
struct HeardFrames {
    std::vector<int64_t> named;   // per recorded frame, the pushed frame it names, or -1
    std::optional<size_t> first;  // the first recorded frame that names one
    int64_t firstIndex = -1;      // the pushed frame it names
    int64_t last = -1;            // the last pushed frame heard
    size_t skipped = 0;           // recorded frames that are not the next one pushed
    size_t silent = 0;            // between the first and the last heard
    size_t rewound = 0;           // pushed frames missing after a silence, on a sink that rewinds
    size_t longestSilence = 0;
    int64_t largestSkip = 0;  // the largest of the skips counted, in frames (negative: back)
};

// A sink that rewinds, when a stream that ran short (or has just started) gets frames again, takes
// back the silence it rendered ahead and plays the frames in its place; its monitor cannot take
// back what it had passed on, so that the recording misses the first of those frames. On such a
// sink (rewinds), a silence followed by a frame at most kRewoundMs beyond the next one is not
// counted as skipped: the frames between are counted as rewound.
inline constexpr double kRewoundMs = 10.0;

// samples: interleaved 48000 Hz stereo, as MonitorRecorder keeps them.
HeardFrames readHeardFrames(const std::vector<int16_t>& samples, bool rewinds);

}  // namespace quarn::test
