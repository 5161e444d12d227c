/*
 * Plays a host pattern through a render and measures wall time, process CPU and data requests over
 * a window. The render is opened and set playing before the host thread and the optional clock
 * reader start, and the window begins after a lead-in. At the end those two stop before the render
 * is closed and released, and the clock readings are printed last.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "clock_readings.h"
#include "core_audio_refusal.h"
#include "host_feeder.h"
#include "host_thread.h"
#include "process_cpu.h"
#include "report_line.h"
#include "rondo/quarn.h"
#include "runs.h"
#include "tone_source.h"
#include "wine_runs.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::CoreAudioRefusal;

// The playback task's thread is known from the first onDataNeeded, which comes at the start.
ThreadId waitForTaskThread(const HostFeeder& feeder) {
    // The wait is limited to two seconds, so a render that never asks for data cannot hang the
    // run; the result is then 0.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (feeder.taskThread() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    return feeder.taskThread();
}

}  // namespace

int runWineRender(const RunSpec& spec) {
    // Put in place before the render is created and kept until the function returns.
    std::optional<CoreAudioRefusal> refusal;
    if (spec.engine == RunSpec::Engine::directSound) {
        refusal.emplace();
    }
    // Only refusals beyond this count belong to this run's setup.
    const int refusedBefore = CoreAudioRefusal::refusals();
    Rondo::IAudioRender* render = nullptr;
    if (const int32_t result = createQuarn(&render); result != 0) {
        std::fprintf(stderr, "createQuarn failed with %d\n", result);
        return 1;
    }
    const FeedingPlan plan = planOf(spec.feeding);
    HostFeeder* feeder = HostFeeder::create(kRunSampleRate, plan.pushesOnRequest);
    render->setListener(feeder);
    // Another interface of the same object, with no reference taken here, so it must not be used
    // after the render's release.
    auto* clock = dynamic_cast<Rondo::ISyncClock*>(render);
    int32_t opened = -1;
    // Stays -1 when the format or the clock fails first, which tells those cases apart from an
    // error of open itself.
    if (!setToneFormat(*render, kRunSampleRate) || clock == nullptr ||
        (opened = render->open()) != 0) {
        std::fprintf(stderr, "cannot set up the render (open: %d)\n", opened);
        render->release();
        feeder->release();
        return 1;
    }
    const bool refused = CoreAudioRefusal::refusals() > refusedBefore;
    // Reports 1 for a DirectSound run only if the refusal is active and was met during setup, and
    // for other runs only if nothing was refused. Otherwise the figures could belong to the wrong
    // engine.
    report("engine_ok", (refusal && refusal->active() && refused) || (!refusal && !refused));

    std::optional<ClockReadings> readings;
    if (spec.sampleClock) {
        readings.emplace(*clock);
    }
    HostThread host(plan, *feeder, *render, {});
    // Taken from the same counter as the clock readings, so the two can be compared directly.
    report("playing_at", counterSeconds());
    render->setPlaying(true);
    if (plan.pushesOnRequest) {
        feeder->topUp(render);
    }
    host.start();
    if (readings) {
        readings->start();
    }
    const ThreadId task = waitForTaskThread(*feeder);
    std::this_thread::sleep_for(patternLeadIn(spec));
    report("measured_tid", static_cast<double>(task));
    const double processBefore = processCpuMs();
    const int32_t requestsBefore = feeder->requests();
    report("window_begin", 1);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(spec.seconds));
    const double windowSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int32_t requests = feeder->requests() - requestsBefore;
    const double processCpu = processCpuMs() - processBefore;
    report("window_end", 1);
    std::this_thread::sleep_for(kOutsideReadMs);
    report("window_s", windowSeconds);
    report("window_requests", requests);
    report("windows_proc_cpu_ms", processCpu);
    host.stop();
    if (readings) {
        // The reader calls getTime on the render, so it has to stop before the render goes.
        readings->stop();
    }
    report("longest_push_us", feeder->longestPushUs());
    report("longest_get_time_us", host.longestGetTimeUs());
    report("frames_pushed", static_cast<double>(feeder->framesPushed()));
    render->setPlaying(false);
    render->close();
    render->release();
    feeder->release();
    if (readings) {
        readings->print();
    }
    return 0;
}
