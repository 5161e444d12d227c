// quarn-play: plays audio files, or a tone, through the render on the default endpoint, with a
// status line and keys on a terminal.

#include <cstdio>

#include "capabilities.h"
#include "device_watch.h"
#include "endpoint_choice.h"
#include "keel/log_control.h"
#include "options.h"
#include "player.h"
#include "rondo/quarn.h"
#include "status_line.h"
#include "stop_signals.h"
#include "terminal.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int play(const Options& options) {
    const EndpointChoice endpoint = chooseEndpoint(options.endpointWords, options.wavPath);
    Rondo::IAudioRender* render = nullptr;
    if (const int32_t result = createQuarn(&render); result != 0) {
        std::fprintf(stderr, "quarn-play: the render cannot be created (createQuarn returned %d)\n",
                     result);
        return kExitFailed;
    }
    const Capabilities device = readCapabilities(render);
    if (options.list) {
        printCapabilities(device);
        render->release();
        return 0;
    }
    bool played = false;
    {
        DeviceWatch watch(endpoint.endpoint);
        Terminal terminal;
        StatusLine status(options.quiet);
        Player player(render, device, options, watch, terminal, status);
        played = player.playAll();
    }
    render->release();
    if (endpoint.wavBackEnd && endpoint.wavBackEnd->failed()) {
        std::fprintf(stderr, "quarn-play: %s was not written whole\n", endpoint.wavPath.c_str());
        played = false;
    }
    if (stopSignal() != 0) {
        return 128 + stopSignal();
    }
    return played ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case ParseResult::help:
            return 0;
        case ParseResult::error:
            return kExitUsage;
        case ParseResult::ok:
            break;
    }
    if (options.verbose) {
        Keel::setLogLevel(6);
    }
    catchStopSignals();
    return play(options);
}
