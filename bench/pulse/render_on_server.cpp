/*
 * Plays a tone through the render on the server's endpoint and reports its cost, start latency
 * and, if asked, clock accuracy. The frames come from a feeder, driven either by the render's own
 * callbacks or by a thread with a 10 ms timer. The endpoint has to be installed before the render
 * is created, and the format set before it is opened. Counters and thread ids are read while
 * everything still runs; only then are the timer thread, the render and the feeder taken down, in
 * that order.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "clock_sampler.h"
#include "host_feeder.h"
#include "proc_counters.h"
#include "pulse_runs.h"
#include "quarn_platform/server_endpoint.h"
#include "rondo/quarn.h"
#include "runs.h"
#include "thread_roles.h"
#include "tone_source.h"
#include "usage_window.h"

namespace {

using namespace std::chrono_literals;

// A host on its own 10 ms timer that pushes 10 ms frames while less than about 100 ms are in
// flight (pushed less the render's clock).
class TimerHost {
public:
    // The render must also be an ISyncClock, as the cast's result is used unchecked;
    // runRenderOnServer tests this before it makes a host.
    TimerHost(HostFeeder& feeder, Rondo::IAudioRender& render)
        : m_feeder(feeder),
          m_render(render),
          m_clock(*dynamic_cast<Rondo::ISyncClock*>(&render)),
          m_thread([this] { wakeUntilStopped(); }) {}
    ~TimerHost() {
        m_stopping.store(true);
        // Waits for at most about one more 10 ms wake and push. The feeder and the render must
        // outlive this object, since the thread uses both.
        m_thread.join();
    }
    TimerHost(const TimerHost&) = delete;
    TimerHost& operator=(const TimerHost&) = delete;

    pid_t tid() const {
        // The thread stores its id as its first act, so this spins only briefly after the start; 0
        // means not stored yet.
        while (m_tid.load() == 0) {
            std::this_thread::yield();
        }
        return m_tid.load();
    }

private:
    void wakeUntilStopped() {
        m_tid.store(gettid());
        const auto start = std::chrono::steady_clock::now();
        for (int64_t wakes = 0; !m_stopping.load(); ++wakes) {
            // Deadlines count from the start, so delays do not add up: wake 3 is due at 30 ms even
            // if wake 2 came at 23 ms. Deadlines already missed return at once.
            std::this_thread::sleep_until(start + 10ms * wakes);
            m_feeder.pushWhileUnder(m_render, m_clock.getTime(), 100, 1000);
        }
    }

    HostFeeder& m_feeder;
    Rondo::IAudioRender& m_render;
    Rondo::ISyncClock& m_clock;
    std::atomic<bool> m_stopping{false};
    std::atomic<pid_t> m_tid{0};
    // Declared last, so the other members are ready before the thread starts to use them.
    std::thread m_thread;
};

}  // namespace

int runRenderOnServer(bool wasapi, int seconds, bool clock, bool timerHost) {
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
    HostFeeder* feeder = HostFeeder::create(kRunSampleRate, !timerHost);
    render->setListener(feeder);
    auto* syncClock = dynamic_cast<Rondo::ISyncClock*>(render);
    // The checks run in order and stop at the first failure: the render opens only with the format
    // set, and the list of streams must not be empty for back() below.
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
        // One sample per millisecond and 100 to spare: 20100 for 20 s.
        sampler.emplace(*syncClock, *endpoint, stream, static_cast<size_t>(seconds) * 1000 + 100);
    }
    UsageWindow window;
    // Begins before setPlaying, so the cost of starting is part of the result.
    window.begin();
    const std::map<pid_t, ThreadCounters> threadsBefore = readAllThreadCounters();
    const auto playing = std::chrono::steady_clock::now();
    render->setPlaying(true);
    std::optional<TimerHost> host;
    if (timerHost) {
        host.emplace(*feeder, *render);
    } else {
        feeder->topUp(render);
    }
    if (sampler) {
        sampler->start();
    }
    // The start: from setPlaying to the moment the server played the first frame (its position
    // of the frame heard, a little later, less the frames since).
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    const QuarnPlatform::StreamTruth early = endpoint->truth(stream);
    const auto answered = std::chrono::steady_clock::now();
    // The position is taken to belong to the middle of the query. If that is 0.302 s after
    // setPlaying and 12096 frames have been heard, 0.252 s at 48000 Hz, the latency is 50 ms.
    const double sincePlaying =
        std::chrono::duration<double>(asked + (answered - asked) / 2 - playing).count();
    report("latency_ms", (sincePlaying - early.position / kRunSampleRate) * 1000.0);
    std::this_thread::sleep_until(playing + std::chrono::seconds(seconds));
    if (sampler) {
        sampler->stop();
    }
    // Without a timer host the render's playback task does the pushing, so it counts as the host
    // thread too.
    const pid_t hostThread = host ? host->tid() : feeder->taskThread();
    window.end(hostThread);
    reportThreads(threadsBefore, hostThread, feeder->taskThread());
    const QuarnPlatform::StreamTruth truth = endpoint->truth(stream);
    report("frames_pushed", static_cast<double>(feeder->framesPushed()));
    report("frames_played", static_cast<double>(truth.framesPlayed));
    report("underflows", static_cast<double>(truth.glitches));
    // Joins the timer thread first, so that nothing is pushed into a render that is stopping or
    // closed.
    host.reset();
    render->setPlaying(false);
    render->close();
    if (sampler) {
        const ClockAccuracy accuracy = measureAccuracy(sampler->samples(), kRunSampleRate);
        report("clock_samples", static_cast<double>(accuracy.samples));
        report("clock_mean_ms", accuracy.meanMs);
        report("clock_rms_ms", accuracy.rmsMs);
        report("clock_p99_ms", accuracy.p99AbsMs);
        report("clock_back_steps", static_cast<double>(accuracy.backSteps));
        report("clock_largest_back_ms", accuracy.largestBackStepMs);
    }
    render->release();
    feeder->release();
    // Drops the global reference, so that the endpoint does not live on past this run through it.
    QuarnPlatform::installDefaultEndpoint(nullptr);
    return 0;
}
