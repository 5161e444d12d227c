// quarn-play: plays a generated tone through the render on the default endpoint and prints the
// render's clock beside the endpoint's own position as it goes.

#include <bit>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "keel/log_control.h"
#include "options.h"
#include "quarn_platform/endpoint.h"
#include "rondo/quarn.h"
#include "rondo/render.h"
#include "tone.h"
#include "tone_feeder.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kReportEvery = 250ms;
constexpr auto kGrace = 2s;  // for the tail of the device buffer to play out

int32_t readValue(Zentra::IConfig* config, int32_t key) {
    int32_t value = 0;
    config->getValue(key, &value);
    return value;
}

// The endpoint's view of the stream that the render opened, if it has one.
QuarnPlatform::StreamTruth streamTruth(QuarnPlatform::Endpoint& endpoint) {
    const auto streams = endpoint.streams();
    return streams.empty() ? QuarnPlatform::StreamTruth{} : endpoint.truth(streams.back());
}

int play(const Options& options) {
    if (!options.endpoint.empty()) {
        QuarnPlatform::installDefaultEndpoint(
            QuarnPlatform::makeEndpointFromSetting(options.endpoint.c_str()));
    }
    const auto endpoint = QuarnPlatform::defaultEndpoint();

    Rondo::IAudioRender* render = nullptr;
    if (const int32_t result = createQuarn(&render); result != 0) {
        std::fprintf(stderr, "quarn-play: createQuarn failed with %d\n", result);
        return 1;
    }
    Zentra::IConfig* config = nullptr;
    render->getConfig(&config);
    const int32_t sampleFormat = readValue(config, Zentra::kKeySampleFormat);
    const int32_t sampleRate = readValue(config, Zentra::kKeySampleRate);
    const int32_t layout = readValue(config, Zentra::kKeyLayout);
    config->release();
    const int channels = std::popcount(static_cast<uint32_t>(layout) & 0x7FFu);
    std::printf("quarn-play: endpoint %s, format %d, %d Hz, layout %d (%d channels)\n",
                endpoint->description().name.c_str(), sampleFormat, sampleRate, layout, channels);

    const auto totalFrames = static_cast<int64_t>(options.seconds * sampleRate);
    ToneFeeder* feeder = ToneFeeder::create(Tone(options.frequency, 0.5, sampleRate),
                                            {sampleFormat, sampleRate, channels}, totalFrames);
    render->setListener(feeder);
    int status = 0;
    if (const int32_t result = render->open(); result != 0) {
        std::fprintf(stderr, "quarn-play: open failed with %d\n", result);
        status = 1;
    } else {
        feeder->pushAhead(render, sampleRate / 5);  // 200 ms before the start
        render->setPlaying(true);
        auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration<double>(options.seconds) + kGrace;
        QuarnPlatform::StreamTruth truth;
        int64_t time = 0;
        while (time < totalFrames && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kReportEvery);
            time = clock != nullptr ? clock->getTime() : 0;
            truth = streamTruth(*endpoint);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The device's position within what the render supplied, as the render's clock counts.
            const double device = truth.position - static_cast<double>(truth.leadInFrames);
            std::printf("quarn-play: %7.3f s  clock %9" PRId64
                        "  device %11.1f  error %+8.1f  "
                        "glitches %" PRIu64 "\n",
                        elapsed, time, device, static_cast<double>(time) - device, truth.glitches);
            std::fflush(stdout);
        }
        render->setPlaying(false);
        render->close();
        std::printf("quarn-play: pushed %" PRId64 " frames, played %" PRIu64 ", silence %" PRIu64
                    ", glitches %" PRIu64 ", data requests %d\n",
                    feeder->framesPushed(), truth.framesPlayed, truth.silentFrames, truth.glitches,
                    feeder->requests());
    }
    render->release();
    feeder->release();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, options, help)) {
        return help ? 0 : 2;
    }
    if (options.verbose) {
        Keel::setLogLevel(6);
    }
    return play(options);
}
