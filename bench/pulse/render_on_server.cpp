#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "clock_sampler.h"
#include "host_feeder.h"
#include "pulse_runs.h"
#include "quarn_platform/server_endpoint.h"
#include "rondo/quarn.h"
#include "runs.h"
#include "tone_source.h"
#include "usage_window.h"

int runRenderOnServer(bool wasapi, int seconds, bool clock) {
    std::string error;
    const auto endpoint = QuarnPlatform::makeServerEndpoint(
        kBenchSink, std::chrono::seconds(1), error,
        [wasapi](QuarnPlatform::DeviceDescription& device) { device.hasEnumerator = wasapi; });
    if (!endpoint) {
        std::fprintf(stderr, "no server: %s\n", error.c_str());
        return 1;
    }
    QuarnPlatform::installDefaultEndpoint(endpoint);
    Rondo::IAudioRender* render = nullptr;
    if (createQuarn(&render) != 0) {
        return 1;
    }
    HostFeeder* feeder = HostFeeder::create(kRunSampleRate);
    render->setListener(feeder);
    auto* syncClock = dynamic_cast<Rondo::ISyncClock*>(render);
    if (!setToneFormat(*render, kRunSampleRate) || syncClock == nullptr || render->open() != 0 ||
        endpoint->streams().empty()) {
        std::fprintf(stderr, "cannot set up the render\n");
        render->release();
        feeder->release();
        return 1;
    }
    const QuarnPlatform::StreamId stream = endpoint->streams().back();
    std::optional<ClockSampler> sampler;
    if (clock) {
        sampler.emplace(*syncClock, *endpoint, stream, static_cast<size_t>(seconds) * 1000 + 100);
    }
    UsageWindow window;
    window.begin();
    render->setPlaying(true);
    feeder->topUp(render);
    if (sampler) {
        sampler->start();
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (sampler) {
        sampler->stop();
    }
    window.end(feeder->taskThread());
    const QuarnPlatform::StreamTruth truth = endpoint->truth(stream);
    report("frames_pushed", static_cast<double>(feeder->framesPushed()));
    report("frames_played", static_cast<double>(truth.framesPlayed));
    report("underflows", static_cast<double>(truth.glitches));
    render->setPlaying(false);
    render->close();
    if (sampler) {
        const ClockAccuracy accuracy = measureAccuracy(sampler->samples(), kRunSampleRate);
        report("clock_samples", static_cast<double>(accuracy.samples));
        report("clock_mean_ms", accuracy.meanMs);
        report("clock_rms_ms", accuracy.rmsMs);
        report("clock_p99_ms", accuracy.p99AbsMs);
    }
    render->release();
    feeder->release();
    QuarnPlatform::installDefaultEndpoint(nullptr);
    return 0;
}
