/*
 * Plays a tone through the render for one spec and reports what the device, the feeder and the
 * clock showed. runRender installs an endpoint, creates and opens the render on it, optionally
 * loads the cores, and starts playback with a feeder that answers requests or a host thread that
 * pushes. The usage window opens after any lead-in and closes before the host thread is stopped.
 * Figures from the endpoint's truth are taken while the stream still plays; after that the render
 * is closed and released, and the endpoint is uninstalled last.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clock_sampler.h"
#include "cpu_load.h"
#include "host_feeder.h"
#include "host_thread.h"
#include "quarn_platform/direct_sound_truth.h"
#include "quarn_platform/endpoint.h"
#include "quarn_platform/server_endpoint.h"
#include "rondo/quarn.h"
#include "runs.h"
#include "tone_source.h"
#include "usage_window.h"

namespace {

using namespace std::chrono_literals;
using QuarnPlatform::Endpoint;

constexpr auto kLoadRampUp = 1s;  // for the workers to occupy every core before playing
// Added to the endpoint's time just before playback to give the first moment whose clock readings
// count.
constexpr double kClockSettleSeconds = 0.1;
// The private server's null sink (the end-to-end tests' server).
constexpr const char* kServerSink = "quarn_test";

// Gives null when the sound server's endpoint cannot be made, after printing why; runRender then
// ends with code 1. The spec's period and its padding steps are applied to the null device alone,
// not to the server's.
std::shared_ptr<Endpoint> makeEndpoint(const RunSpec& spec) {
    if (spec.onServer) {
        std::string error;
        auto endpoint = QuarnPlatform::makeServerEndpoint(
            kServerSink, std::chrono::seconds(1), error,
            [&spec](QuarnPlatform::DeviceDescription& device) {
                device.hasEnumerator = spec.engine == RunSpec::Engine::wasapi;
            });
        if (!endpoint) {
            std::fprintf(stderr, "no sound server: %s\n", error.c_str());
        }
        return endpoint;
    }
    QuarnPlatform::DeviceDescription description = QuarnPlatform::defaultDeviceDescription();
    description.period = std::chrono::milliseconds(spec.periodMs);
    description.paddingInPeriods = spec.periodSteps;
    // Without Core Audio the render falls back to DirectSound.
    description.hasEnumerator = spec.engine == RunSpec::Engine::wasapi;
    return Endpoint::create(std::move(description), QuarnPlatform::ClockMode::realTime,
                            QuarnPlatform::makeNullBackEnd());
}

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// From the first pushFrame to the moment the device began to play that frame. The device's
// position runs with its clock from the stream's start, lead-in silence included, so that moment
// lies (position less lead-in) frames before the reading of the truth.
double startLatencyMs(Endpoint& endpoint, QuarnPlatform::StreamId stream,
                      std::chrono::steady_clock::time_point firstPush) {
    const auto before = std::chrono::steady_clock::now();
    const QuarnPlatform::StreamTruth truth = endpoint.truth(stream);
    const auto after = std::chrono::steady_clock::now();
    // The truth is taken to belong to the midpoint of the two time readings around it, which
    // halves the largest error the call's own duration can cause.
    const double sincePush = seconds(before + (after - before) / 2 - firstPush);
    const double sinceFirstPlayed =
        (truth.position - static_cast<double>(truth.leadInFrames)) / kRunSampleRate;
    // At 48000 frames a second, a position of 23520 with 480 frames of lead-in means the first
    // frame began 0.48 s ago; if it was pushed 0.5 s ago, the latency is 20 ms.
    return (sincePush - sinceFirstPlayed) * 1000.0;
}

void reportTruth(Endpoint& endpoint, QuarnPlatform::StreamId stream, const HostFeeder& feeder) {
    const QuarnPlatform::StreamTruth truth = endpoint.truth(stream);
    const QuarnPlatform::RingTruth ring = QuarnPlatform::ringTruth(endpoint, stream);
    report("frames_pushed", static_cast<double>(feeder.framesPushed()));
    report("frames_played", static_cast<double>(truth.framesPlayed));
    // The lead-in is silent by design, so it is taken off and the rest is silence that came after
    // it.
    report("silent_frames", static_cast<double>(truth.silentFrames - truth.leadInFrames));
    // Adds the ring's dry periods to the stream's own glitches, so one figure serves both engines.
    report("glitches", static_cast<double>(truth.glitches + ring.dryPeriods));
    report("stale_frames", static_cast<double>(ring.staleFrames));
    report("not_written_frames", static_cast<double>(ring.silentFrames + ring.replayedFrames));
    report("late_frames", static_cast<double>(ring.lateFrames));
    report("requests", feeder.requests());
}

// From the readings taken from fromSeconds to untilSeconds, in the endpoint's time.
void reportClock(const std::vector<ClockSampler::Sample>& all, double fromSeconds,
                 double untilSeconds, const std::string& tracePath) {
    std::vector<ClockSampler::Sample> samples;
    for (const ClockSampler::Sample& sample : all) {
        // The start is included and the end is not, so a reading exactly at the moment the host
        // stops pushing is left out.
        if (sample.seconds >= fromSeconds && sample.seconds < untilSeconds) {
            samples.push_back(sample);
        }
    }
    const ClockAccuracy accuracy = measureAccuracy(samples, kRunSampleRate);
    report("clock_samples", static_cast<double>(accuracy.samples));
    report("clock_mean_ms", accuracy.meanMs);
    report("clock_median_ms", accuracy.medianMs);
    report("clock_rms_ms", accuracy.rmsMs);
    report("clock_p99_ms", accuracy.p99AbsMs);
    report("clock_max_ms", accuracy.maxAbsMs);
    report("clock_back_steps", static_cast<double>(accuracy.backSteps));
    report("clock_largest_back_ms", accuracy.largestBackStepMs);
    // An empty path means no trace is wanted. A failed write is just reported, as the figures have
    // already gone out.
    if (!tracePath.empty() && !writeErrorTrace(samples, kRunSampleRate, tracePath)) {
        std::fprintf(stderr, "cannot write %s\n", tracePath.c_str());
    }
}

}  // namespace

int runRender(const RunSpec& spec) {
    const std::shared_ptr<Endpoint> endpoint = makeEndpoint(spec);
    if (!endpoint) {
        return 1;
    }
    // Must come before createQuarn, so that the render is created with this endpoint as the
    // default.
    QuarnPlatform::installDefaultEndpoint(endpoint);
    Rondo::IAudioRender* render = nullptr;
    if (const int32_t result = createQuarn(&render); result != 0) {
        std::fprintf(stderr, "createQuarn failed with %d\n", result);
        return 1;
    }
    const FeedingPlan plan = planOf(spec.feeding);
    // Requests are answered when there is no host thread, or when the plan has the host push from
    // them; the first topUp below depends on the same condition.
    HostFeeder* feeder =
        HostFeeder::create(kRunSampleRate, !spec.hostThread || plan.pushesOnRequest);
    render->setListener(feeder);
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    int32_t opened = -1;
    // The tests run in order and stop at the first failure, so a printed -1 can mean that open was
    // not reached. The stream list is looked at after open because the render's stream is expected
    // to exist by then.
    if (!setToneFormat(*render, kRunSampleRate) || clock == nullptr ||
        (opened = render->open()) != 0 || endpoint->streams().empty()) {
        std::fprintf(stderr, "cannot set up the render (open: %d)\n", opened);
        render->release();
        feeder->release();
        return 1;
    }
    const QuarnPlatform::StreamId stream = endpoint->streams().back();
    const bool onRing = QuarnPlatform::ringTruth(*endpoint, stream).known;
    // Ring data is known just for a DirectSound stream here, so the two sides must agree: a ring
    // under a WASAPI spec reports 0, and the parent counts the run as failed.
    report("engine_ok", onRing == (spec.engine == RunSpec::Engine::directSound) ? 1 : 0);

    CpuLoad load;
    if (spec.underLoad) {
        // One worker per processor online. The load is given 30 s more than the run, to cover the
        // ramp-up and the lead-in.
        const int workers = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
        report("load_workers", load.start(workers, spec.seconds + 30) ? workers : 0);
        std::this_thread::sleep_for(kLoadRampUp);
    }
    std::optional<ClockSampler> sampler;
    if (spec.sampleClock) {
        sampler.emplace(*clock, *endpoint, stream, static_cast<size_t>(spec.seconds) * 1000 + 100);
    }

    std::optional<HostThread> host;
    if (spec.hostThread) {
        // The lambda refers to the local endpoint pointer, which is declared before host and so
        // outlives the thread that calls it.
        host.emplace(plan, *feeder, *render,
                     [&endpoint, stream] { return heardFrames(*endpoint, stream); });
    }
    const auto playing = std::chrono::steady_clock::now();
    // The clock is measured from 100 ms after the start on, while the device begins its first
    // period before.
    const double measureFrom =
        std::chrono::duration<double>(endpoint->now()).count() + kClockSettleSeconds;
    render->setPlaying(true);
    if (!spec.hostThread || plan.pushesOnRequest) {
        feeder->topUp(render);
    }
    if (host) {
        host->start();
        // A host pattern's clock is sampled from the start, the lead-in included.
        if (sampler) {
            sampler->start();
        }
        // Counted from the moment before playback began, so the time spent on starting the threads
        // is part of the lead-in and does not lengthen it.
        std::this_thread::sleep_until(playing + patternLeadIn(spec));
    }
    UsageWindow window;
    window.begin();
    // Kept so that window_requests leaves out the requests made before the window opened.
    const int32_t requestsBefore = feeder->requests();
    report("window_begin", 1);
    const auto start = std::chrono::steady_clock::now();
    // Without a host thread there is no lead-in to cover, so sampling begins with the window.
    if (sampler && !host) {
        sampler->start();
    }
    std::this_thread::sleep_for(std::chrono::seconds(spec.seconds));
    if (sampler) {
        sampler->stop();
    }
    report("window_s", seconds(std::chrono::steady_clock::now() - start));
    report("window_end", 1);
    report("window_requests", feeder->requests() - requestsBefore);
    window.end(feeder->taskThread());
    if (host) {
        // Joins the thread first: its samples and longest call time are not guarded against a
        // reader while it runs.
        host->stop();
        report("longest_push_us", feeder->longestPushUs());
        report("longest_get_time_us", host->longestGetTimeUs());
        // These samples are timed from the thread's own start, hence 0. A plan that pushes for
        // 2000 ms is measured up to 2.0 s; otherwise 1e9 s serves as no limit.
        reportClock(host->clockSamples(), 0.0, plan.pushForMs > 0 ? plan.pushForMs / 1000.0 : 1e9,
                    "");
    }
    // Read before playback is switched off, while the stream's position still runs with the clock.
    report("latency_ms", startLatencyMs(*endpoint, stream, feeder->firstPush()));
    reportTruth(*endpoint, stream, *feeder);
    load.stop();

    render->setPlaying(false);
    render->close();
    if (sampler) {
        // A host that stops is measured until it stops: from then on the device runs dry.
        reportClock(sampler->samples(), measureFrom,
                    plan.pushForMs > 0 && host ? measureFrom + plan.pushForMs / 1000.0 : 1e9,
                    spec.tracePath);
    }
    // The render goes before the feeder that it was given as its listener, and the default
    // endpoint is cleared once both are released.
    render->release();
    feeder->release();
    QuarnPlatform::installDefaultEndpoint(nullptr);
    return 0;
}
