#pragma once

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <optional>
#include <vector>

#include "quarn_platform/endpoint.h"

namespace QuarnPlatform {

// The server's sample spec and channel map for a stream format; none when the server has no
// sample format for it (64-bit float) or a channel of the mask has no position there.
struct PulseSpec {
    pa_sample_spec spec;
    pa_channel_map map;
};
std::optional<PulseSpec> pulseSpecFor(const FormatInfo& format);

// The device that a sink is: its sample spec and channel map as the mix format, the formats the
// server converts to it, the period that streams are asked to take, DirectSound alike.
DeviceDescription describeSink(const char* sinkName, const pa_sample_spec& spec,
                               const pa_channel_map& map);

}  // namespace QuarnPlatform
