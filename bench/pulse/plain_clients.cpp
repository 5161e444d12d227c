/*
 * Plays the same looped tone through libpulse in two plain ways and reports what each costs. The
 * simple client writes from the calling thread, and the blocking writes set its pace. The
 * asynchronous client writes from a callback on the main loop's thread, while the calling thread
 * sleeps or samples the clock. Both ask the server for the same queue, and both take their usage
 * and thread counters before closing the connection, since closing it ends libpulse's thread.
 */
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "clock_sampler.h"
#include "proc_counters.h"
#include "pulse_runs.h"
#include "runs.h"
#include "thread_roles.h"
#include "usage_window.h"

namespace {

constexpr uint32_t kChunkFrames = 480;                                 // 10 ms
constexpr uint32_t kBytesPerFrame = 4;                                 // 16-bit stereo
// 480 x 10 x 4 = 19200 bytes. The sizes are fixed in frames, so the times given here hold at 48000
// Hz only.
constexpr uint32_t kQueuedBytes = kChunkFrames * 10 * kBytesPerFrame;  // 100 ms

// One second of a 440 Hz tone, looped.
class Tone {
public:
    // One second holds 440 whole cycles, so the loop's end meets its start without a jump. Both
    // channels get the same value, with a peak of 0.3 x 32767, about 9830.
    Tone() : m_samples(kRunSampleRate * 2) {
        for (size_t i = 0; i < m_samples.size(); i += 2) {
            const double value = 0.3 * std::sin(2 * M_PI * 440.0 * (i / 2) / kRunSampleRate);
            m_samples[i] = m_samples[i + 1] = static_cast<int16_t>(value * 32767);
        }
    }
    // Copies frames frames, going on from where the last copy ended.
    void copy(int16_t* out, size_t frames) {
        for (size_t f = 0; f < frames; ++f) {
            out[2 * f] = m_samples[m_at];
            out[2 * f + 1] = m_samples[m_at + 1];
            // m_at moves by whole frames and the size is even, so it always points at a left
            // sample and m_at + 1 stays in range.
            m_at = (m_at + 2) % m_samples.size();
        }
    }

private:
    std::vector<int16_t> m_samples;
    size_t m_at = 0;
};

const pa_sample_spec kSpec{PA_SAMPLE_S16LE, static_cast<uint32_t>(kRunSampleRate), 2};

pa_buffer_attr playbackAttr() {
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server. Only the queue's length and the smallest request,
    // 480 x 4 = 1920 bytes, are set here; fragsize matters for recording only.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kQueuedBytes;
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = kChunkFrames * kBytesPerFrame;
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

// The asynchronous client's stream and what its callbacks need.
struct AsyncClient {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    Tone tone;
    std::vector<int16_t> chunk;
    std::atomic<uint64_t> underflows{0};
};

void onWritable(pa_stream* stream, size_t bytes, void* self) {
    auto* client = static_cast<AsyncClient*>(self);
    // 10 ms at a time, as much as the server asks for.
    while (bytes >= kChunkFrames * kBytesPerFrame) {
        client->tone.copy(client->chunk.data(), kChunkFrames);
        // Without a free callback pa_stream_write copies the data, so the one chunk can be
        // refilled at once.
        pa_stream_write(stream, client->chunk.data(), kChunkFrames * kBytesPerFrame, nullptr, 0,
                        PA_SEEK_RELATIVE);
        bytes -= kChunkFrames * kBytesPerFrame;
    }
}

void onUnderflow(pa_stream* /*stream*/, void* self) {
    // Counted on the loop's thread but read by runAsyncClient without the lock, hence the atomic.
    ++static_cast<AsyncClient*>(self)->underflows;
}

void signalLoop(pa_context* /*context*/, void* self) {
    // Only wakes the waiting thread. What changed is not passed on, so every waiter checks its own
    // condition again in a loop.
    pa_threaded_mainloop_signal(static_cast<AsyncClient*>(self)->loop, 0);
}

void streamSignal(pa_stream* /*stream*/, void* self) {
    pa_threaded_mainloop_signal(static_cast<AsyncClient*>(self)->loop, 0);
}

void timingDone(pa_stream* /*stream*/, int /*success*/, void* self) {
    pa_threaded_mainloop_signal(static_cast<AsyncClient*>(self)->loop, 0);
}

// Loop locked: the stream's time in frames, interpolated (fresh: after a timing update).
double streamFrames(AsyncClient& client, bool fresh) {
    if (fresh) {
        pa_operation* op = pa_stream_update_timing_info(client.stream, timingDone, &client);
        while (op != nullptr && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            // The wait gives up the lock while it sleeps, which lets the loop's thread handle the
            // reply and go on writing. Other callbacks signal too, so the operation's state
            // decides when to stop.
            pa_threaded_mainloop_wait(client.loop);
        }
        if (op != nullptr) {
            pa_operation_unref(op);
        }
    }
    pa_usec_t usec = 0;
    return pa_stream_get_time(client.stream, &usec) == 0 ? usec * kRunSampleRate / 1e6 : -1.0;
}

}  // namespace

int runSimpleClient(int seconds) {
    const pa_buffer_attr attr = playbackAttr();
    int error = 0;
    pa_simple* simple = pa_simple_new(nullptr, "quarn-bench-simple", PA_STREAM_PLAYBACK, kBenchSink,
                                      "tone", &kSpec, nullptr, &attr, &error);
    if (simple == nullptr) {
        std::fprintf(stderr, "pa_simple_new: %s\n", pa_strerror(error));
        return 1;
    }
    Tone tone;
    std::vector<int16_t> chunk(kChunkFrames * 2);
    UsageWindow window;
    // Begins after the connection is made, so connecting is not counted, but the first filling of
    // the queue is.
    window.begin();
    const std::map<pid_t, ThreadCounters> threadsBefore = readAllThreadCounters();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    uint64_t written = 0;
    while (std::chrono::steady_clock::now() < end) {
        tone.copy(chunk.data(), kChunkFrames);
        // Returns at once while the server's queue has room and blocks when it is full, so after
        // the first 100 ms or so the loop runs at the speed of playback.
        if (pa_simple_write(simple, chunk.data(), chunk.size() * sizeof(int16_t), &error) < 0) {
            std::fprintf(stderr, "pa_simple_write: %s\n", pa_strerror(error));
            break;
        }
        written += kChunkFrames;
    }
    window.end(gettid());
    // Must come before pa_simple_free, which ends libpulse's thread. The 0 stands where the
    // render's run passes its playback task's thread; there is none here.
    reportThreads(threadsBefore, gettid(), 0);
    report("frames_pushed", static_cast<double>(written));
    pa_simple_free(simple);
    return 0;
}

int runAsyncClient(int seconds, bool clock) {
    AsyncClient client;
    client.chunk.resize(kChunkFrames * 2);
    client.loop = pa_threaded_mainloop_new();
    client.context = pa_context_new(pa_threaded_mainloop_get_api(client.loop), "quarn-bench-async");
    pa_context_set_state_callback(client.context, signalLoop, &client);
    pa_threaded_mainloop_start(client.loop);
    // Held from here through the setup, so no callback can run between a check of a state and the
    // wait for its change.
    pa_threaded_mainloop_lock(client.loop);
    // PA_CONTEXT_NOAUTOSPAWN makes the connection fail if no daemon is running, rather than start
    // one that is not under test.
    pa_context_connect(client.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(client.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(client.context))) {
            pa_threaded_mainloop_unlock(client.loop);
            std::fprintf(stderr, "no server\n");
            return 1;
        }
        pa_threaded_mainloop_wait(client.loop);
    }
    client.stream = pa_stream_new(client.context, "tone", &kSpec, nullptr);
    pa_stream_set_state_callback(client.stream, streamSignal, &client);
    // Set before connecting, because the server's first request can arrive as soon as the stream
    // is ready.
    pa_stream_set_write_callback(client.stream, onWritable, &client);
    pa_stream_set_underflow_callback(client.stream, onUnderflow, &client);
    const pa_buffer_attr attr = playbackAttr();
    UsageWindow window;
    window.begin();
    const std::map<pid_t, ThreadCounters> threadsBefore = readAllThreadCounters();
    pa_stream_connect_playback(
        client.stream, kBenchSink, &attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_ADJUST_LATENCY),
        nullptr, nullptr);
    while (pa_stream_get_state(client.stream) == PA_STREAM_CREATING) {
        pa_threaded_mainloop_wait(client.loop);
    }
    pa_threaded_mainloop_unlock(client.loop);

    // Its clock (the stream's interpolated time) against the server's fresh one, every 1 ms.
    std::vector<ClockSampler::Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // The writing goes on in onWritable, so without the clock this thread only waits, waking
        // rarely to add little to the cost.
        if (!clock) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // The server's fresh position on both sides of the client's own reading.
        pa_threaded_mainloop_lock(client.loop);
        const double before = streamFrames(client, true);
        const double own = streamFrames(client, false);
        const double after = streamFrames(client, true);
        pa_threaded_mainloop_unlock(client.loop);
        // The client's reading lies between two fresh ones, so their mean stands for the same
        // moment: 48000 before and 48096 after give 48048. An own reading of 48050 is then 2
        // frames ahead, about 0.04 ms.
        const double truth = (before + after) / 2;
        // Leaves out readings from before playback has begun, when a time is 0 or not available.
        if (own > 0 && before > 0 && after > 0) {
            const double at =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            samples.push_back({at, static_cast<int64_t>(std::llround(own)), truth});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    window.end(gettid());
    reportThreads(threadsBefore, gettid(), 0);
    report("underflows", static_cast<double>(client.underflows.load()));
    if (clock) {
        const ClockAccuracy accuracy = measureAccuracy(samples, kRunSampleRate);
        report("clock_samples", static_cast<double>(accuracy.samples));
        report("clock_mean_ms", accuracy.meanMs);
        report("clock_rms_ms", accuracy.rmsMs);
        report("clock_p99_ms", accuracy.p99AbsMs);
    }
    pa_threaded_mainloop_lock(client.loop);
    pa_stream_disconnect(client.stream);
    pa_stream_unref(client.stream);
    pa_context_disconnect(client.context);
    pa_context_unref(client.context);
    // The lock must be released before the stop, which waits for the loop's thread to finish; that
    // thread needs the lock to do so.
    pa_threaded_mainloop_unlock(client.loop);
    pa_threaded_mainloop_stop(client.loop);
    pa_threaded_mainloop_free(client.loop);
    return 0;
}
