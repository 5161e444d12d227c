#pragma once

#include <pulse/def.h>

#include <cstdint>

namespace QuarnPlatform {

// Of the stream's frames the server has read, those its sink had not played at the moment of a
// timing: the sink's latency, less the silence it rendered after the stream ran out. A sink that
// runs out of a stream's frames within a block renders silence for the rest of the block, and
// its latency counts that silence too, though it plays after the stream's last frame: read less
// latency then stands for as long as that silence while the last frames play on. The server
// counts the silence since the underrun (while the stream is not playing).
double unplayedFrames(const pa_timing_info& timing, uint32_t blockAlign, uint32_t rate);

}  // namespace QuarnPlatform
