#pragma once

// The sound server (the PulseAudio protocol, which PipeWire also serves) as an endpoint.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "quarn_platform/endpoint.h"
#include "quarn_platform/export.h"

namespace QuarnPlatform {

// Connects to the server found the usual way (PULSE_SERVER, else the user's runtime directory),
// without spawning one, and makes an endpoint on the sink (empty: the server's default sink).
// The description comes from the sink: its sample spec and channel map as the mix format; shared
// mode takes the default device's table of formats, which the server converts, plus the sink's
// rate; a period of 10 ms (the stream's minimum request). Null, with the reason in error, when no
// server is ready within timeout or the sink is not there.
// adjust, when given, may change the description before the endpoint is made.
QPLATFORM_API std::shared_ptr<Endpoint> makeServerEndpoint(
    const std::string& sink, std::chrono::milliseconds timeout, std::string& error,
    const std::function<void(DeviceDescription&)>& adjust = {});

}  // namespace QuarnPlatform
