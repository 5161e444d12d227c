#include "unplayed_frames.h"

#include <algorithm>

namespace QuarnPlatform {

double unplayedFrames(const pa_timing_info& timing, uint32_t blockAlign, uint32_t rate) {
    const double latency = static_cast<double>(timing.sink_usec) * rate / 1e6;
    // While the stream plays, since_underrun counts what it played since it last ran out; before
    // it first plays, the server has none to give (a negative count).
    const double silence =
        timing.playing == 0 && timing.since_underrun > 0
            ? static_cast<double>(timing.since_underrun / std::max<uint32_t>(blockAlign, 1))
            : 0.0;
    return std::max(latency - silence, 0.0);
}

}  // namespace QuarnPlatform
