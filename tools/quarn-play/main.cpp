// quarn-play: plays audio files, or a tone, through the render on the default endpoint, with a
// status line and keys on a terminal.

#include <cstdio>
#include <cstdlib>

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

// The libraries log only when the user asked: with --verbose, or with the level the logging
// setting names.
void chooseLogLevel(const Options& options) {
    // --verbose wins over the environment. With only the variable set, even to an empty string,
    // neither call is made and the level stays as the library has it.
    if (options.verbose) {
        Keel::setLogLevel(Keel::kLogNote);
    } else if (std::getenv("ELMBROOK_LOG_LEVEL") == nullptr) {
        Keel::setLogLevel(0);
    }
}

int play(const Options& options) {
    const EndpointChoice endpoint = chooseEndpoint(options.endpointWords, options.wavPath);
    if (!endpoint.error.empty()) {
        std::fprintf(stderr, "quarn-play: %s\n", endpoint.error.c_str());
        return kExitFailed;
    }
    // Unlike an error, a fallback is only reported and playing goes on; --list leaves the notice
    // out.
    if (!endpoint.fallback.empty() && !options.list) {
        std::fprintf(stderr, "quarn-play: %s\n", endpoint.fallback.c_str());
    }
    Rondo::IAudioRender* render = nullptr;
    if (const int32_t result = createQuarn(&render); result != 0) {
        std::fprintf(stderr,
                     "quarn-play: no output engine can play on %s (createQuarn returned %d)\n",
                     endpoint.device.c_str(), result);
        return kExitFailed;
    }
    const Capabilities device = readCapabilities(render);
    if (options.list) {
        std::printf("device: %s\n", endpoint.device.c_str());
        printCapabilities(device);
        // This path returns before a Player exists, so it gives up the render's reference itself.
        render->release();
        return 0;
    }
    bool played = false;
    {
        // The player refers to the three objects before it and to the render. Leaving the block
        // destroys it first, then the others in reverse order, and only after that is the render
        // released.
        DeviceWatch watch(endpoint);
        Terminal terminal;
        StatusLine status(options.quiet);
        Player player(render, device, options, watch, terminal, status);
        played = player.playAll();
    }
    render->release();
    // A stop signal outranks the result of playing: SIGINT, number 2, gives 130 and SIGTERM, 15,
    // gives 143.
    if (stopSignal() != 0) {
        return 128 + stopSignal();
    }
    return played ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parseOptions(argc, argv, options)) {
        case ParseResult::done:
            return 0;
        case ParseResult::error:
            return kExitUsage;
        case ParseResult::ok:
            break;
    }
    chooseLogLevel(options);
    // Comes before play, whose loops poll stopSignal to end early.
    catchStopSignals();
    return play(options);
}
