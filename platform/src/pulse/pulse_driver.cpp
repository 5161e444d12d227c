#include "pulse_driver.h"

#include <pulse/operation.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>

#include "endpoint/gain.h"
#include "pulse_format.h"

namespace QuarnPlatform {

using namespace std::chrono_literals;

namespace {

// What the server is asked to hold for a stream, and to request at a time (one period). The
// render keeps more than the server's share in its buffer, so that a looping ring read this far
// ahead of the sample heard is still read where it was written.
constexpr auto kServerBuffer = 30ms;
constexpr auto kRequest = 10ms;
constexpr auto kStreamTimeout = 1s;  // for the server to set up a stream
constexpr auto kTimingTimeout = 500ms;
// How long a ring's writer may be late, once the server has run dry, before the ring runs on.
constexpr auto kDryAfter = 50ms;

uint32_t bytesOf(std::chrono::milliseconds span, const FormatInfo& format) {
    return static_cast<uint32_t>(uint64_t{format.rate} * static_cast<uint64_t>(span.count()) /
                                 1000 * format.blockAlign);
}

void signalLoop(pa_stream* /*stream*/, int /*success*/, void* connection) {
    static_cast<PulseConnection*>(connection)->signal();
}

}  // namespace

struct PulseDriver::Playback {
    PulseDriver* owner = nullptr;
    StreamId id = 0;
    std::shared_ptr<Stream> stream;
    pa_stream* server = nullptr;
    std::vector<uint8_t> scratch;
    bool started = false;  // both locks to change, either to read
    uint64_t framesWritten = 0;
    std::atomic<uint64_t> underflows{0};
    bool fed = false;
    bool dry = false;  // the server ran out, and the stream had nothing written since
    pa_time_event* dryCheck = nullptr;  // device lock: looks again after an underflow
    // The last valid figure of what the server held unheard, and when it was taken.
    double unheardAtTiming = 0.0;
    uint64_t writtenAtTiming = 0;
    std::chrono::steady_clock::time_point timingAt{};
};

PulseDriver::PulseDriver(std::unique_ptr<PulseConnection> connection, std::string sink)
    : m_connection(std::move(connection)), m_sink(std::move(sink)) {}

PulseDriver::~PulseDriver() {
    m_connection->lock();
    for (auto& [id, playback] : m_playbacks) {
        release(*playback);
    }
    m_playbacks.clear();
    m_connection->unlock();
    m_connection.reset();  // stops libpulse's thread
}

void PulseDriver::bind(std::mutex& endpointMutex) {
    m_endpointMutex = &endpointMutex;
}

void PulseDriver::lockDevice() {
    m_connection->lock();
}

void PulseDriver::unlockDevice() {
    m_connection->unlock();
}

bool PulseDriver::alive() const {
    return m_connection->alive();
}

PulseDriver::Playback* PulseDriver::find(StreamId id) {
    const auto found = m_playbacks.find(id);
    return found == m_playbacks.end() ? nullptr : found->second.get();
}

bool PulseDriver::open(StreamId id, std::shared_ptr<Stream> stream) {
    const FormatInfo& format = stream->format();
    const std::optional<PulseSpec> spec = pulseSpecFor(format);
    if (!spec || !m_connection->alive()) {
        return false;
    }
    auto playback = std::make_unique<Playback>();
    playback->owner = this;
    playback->id = id;
    playback->stream = std::move(stream);
    playback->server = pa_stream_new(m_connection->context(), "Quarn", &spec->spec, &spec->map);
    if (playback->server == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(playback->server, onState, playback.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = bytesOf(kServerBuffer, format);
    attr.prebuf = format.blockAlign;  // plays from the first frame on
    attr.minreq = bytesOf(kRequest, format);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    const char* sink = m_sink.empty() ? nullptr : m_sink.c_str();
    bool ready = false;
    if (pa_stream_connect_playback(playback->server, sink, &attr, flags, nullptr, nullptr) >= 0) {
        pa_stream* server = playback->server;
        m_connection->waitUntil(
            [server] { return pa_stream_get_state(server) != PA_STREAM_CREATING; }, kStreamTimeout);
        ready = pa_stream_get_state(server) == PA_STREAM_READY;
    }
    if (!ready) {
        release(*playback);
        return false;
    }
    pa_stream_set_write_callback(playback->server, onWritable, playback.get());
    pa_stream_set_underflow_callback(playback->server, onUnderflow, playback.get());
    std::lock_guard lock(*m_endpointMutex);
    m_playbacks.emplace(id, std::move(playback));
    return true;
}

void PulseDriver::release(Playback& playback) {
    if (playback.server == nullptr) {
        return;
    }
    pa_stream_set_state_callback(playback.server, nullptr, nullptr);
    pa_stream_set_write_callback(playback.server, nullptr, nullptr);
    pa_stream_set_underflow_callback(playback.server, nullptr, nullptr);
    if (playback.dryCheck != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_connection->loop());
        api->time_free(playback.dryCheck);
        playback.dryCheck = nullptr;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(playback.server))) {
        pa_stream_disconnect(playback.server);
    }
    pa_stream_unref(playback.server);
    playback.server = nullptr;
}

void PulseDriver::close(StreamId id) {
    if (Playback* playback = find(id); playback != nullptr) {
        release(*playback);
        std::lock_guard lock(*m_endpointMutex);
        m_playbacks.erase(id);
    }
}

void PulseDriver::start(StreamId id) {
    Playback* playback = find(id);
    if (playback == nullptr || !m_connection->alive()) {
        return;
    }
    playback->started = true;
    if (pa_operation* op = pa_stream_cork(playback->server, 0, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    feedLocked(*playback);
}

void PulseDriver::stop(StreamId id) {
    Playback* playback = find(id);
    if (playback == nullptr) {
        return;
    }
    playback->started = false;
    playback->dry = false;
    if (!m_connection->alive()) {
        return;
    }
    // What the server holds is dropped, as a device drops what it took on a stop.
    for (pa_operation* op : {pa_stream_cork(playback->server, 1, nullptr, nullptr),
                             pa_stream_flush(playback->server, nullptr, nullptr)}) {
        if (op != nullptr) {
            pa_operation_unref(op);
        }
    }
}

void PulseDriver::feed(StreamId id) {
    if (Playback* playback = find(id); playback != nullptr) {
        feedLocked(*playback);
    }
}

void PulseDriver::feedLocked(Playback& playback) {
    if (!playback.started || !m_connection->alive() ||
        pa_stream_get_state(playback.server) != PA_STREAM_READY) {
        return;
    }
    const FormatInfo& format = playback.stream->format();
    const size_t writable = pa_stream_writable_size(playback.server);
    auto frames = static_cast<uint32_t>(
        std::min<size_t>(writable == static_cast<size_t>(-1) ? 0 : writable, 1u << 24) /
        format.blockAlign);
    // The server gets only frames written for it: a looping ring read ahead of its writer would
    // play stale bytes. Once the server has run dry, a ring with nothing written runs on (silence
    // from its stale bytes), as a device does, so that its play cursor does not stop on the
    // writer's position.
    const uint32_t ready = playback.stream->framesReady();
    frames = ready > 0 ? std::min(frames, ready) : (playback.dry ? frames : 0);
    if (frames > 0) {
        playback.scratch.resize(size_t{frames} * format.blockAlign);
        const uint32_t got =
            std::min(playback.stream->pull(playback.scratch.data(), frames), frames);
        if (got > 0) {
            const size_t bytes = size_t{got} * format.blockAlign;
            applyGain(playback.scratch.data(), bytes, format, playback.stream->gain());
            pa_stream_write(playback.server, playback.scratch.data(), bytes, nullptr, 0,
                            PA_SEEK_RELATIVE);
            playback.framesWritten += got;
            playback.fed = true;
            playback.dry = playback.dry && ready == 0;
        }
    }
}

void PulseDriver::refresh(StreamId id) {
    Playback* playback = find(id);
    if (playback == nullptr) {
        return;
    }
    // libpulse's latency of the stream: from the write index to the sample heard, interpolated
    // from the server's last timing and never growing but by writes.
    pa_usec_t latency = 0;
    int negative = 0;
    const double rate = playback->stream->format().rate;
    const auto now = std::chrono::steady_clock::now();
    double unheard = 0.0;
    if (!playback->fed || !m_connection->alive()) {
        unheard = 0.0;  // nothing written yet, or nothing more to be heard
    } else if (pa_stream_get_latency(playback->server, &latency, &negative) == 0) {
        unheard = negative != 0 ? 0.0 : static_cast<double>(latency) * rate / 1e6;
        playback->unheardAtTiming = unheard;
        playback->writtenAtTiming = playback->framesWritten;
        playback->timingAt = now;
    } else if (playback->timingAt == std::chrono::steady_clock::time_point{}) {
        // No timing yet: nothing written has been heard.
        unheard = static_cast<double>(playback->framesWritten);
    } else {
        // No valid timing for the moment (after a cork, an underflow, a flush, or a server that
        // has just gone): the last figure with what was written since, played on since. Too
        // small a figure would let a looping ring's writer overwrite what the server has yet to
        // read, and the clock go back when the timing returns.
        const std::chrono::duration<double> since = now - playback->timingAt;
        unheard = std::max(
            0.0, playback->unheardAtTiming +
                     static_cast<double>(playback->framesWritten - playback->writtenAtTiming) -
                     since.count() * rate);
    }
    playback->stream->setUnheardInDevice(static_cast<uint32_t>(std::ceil(unheard)));
}

StreamTruth PulseDriver::truth(StreamId id) {
    StreamTruth truth;
    Playback* playback = find(id);
    if (playback == nullptr || !m_connection->alive()) {
        return truth;
    }
    finish(*m_connection,
           pa_stream_update_timing_info(playback->server, signalLoop, m_connection.get()),
           kTimingTimeout);
    pa_usec_t heard = 0;
    if (pa_stream_get_time(playback->server, &heard) == 0) {
        truth.position = static_cast<double>(heard) * playback->stream->format().rate / 1e6;
    }
    std::lock_guard lock(*m_endpointMutex);
    truth.framesPlayed =
        std::min(playback->framesWritten, static_cast<uint64_t>(std::max(truth.position, 0.0)));
    truth.glitches = playback->underflows.load();
    return truth;
}

void PulseDriver::onWritable(pa_stream* /*stream*/, size_t /*bytes*/, void* self) {
    auto* playback = static_cast<Playback*>(self);
    std::lock_guard lock(*playback->owner->m_endpointMutex);
    playback->owner->feedLocked(*playback);
}

void PulseDriver::onUnderflow(pa_stream* /*stream*/, void* self) {
    auto* playback = static_cast<Playback*>(self);
    if (playback->fed) {
        playback->underflows.fetch_add(1);
    }
    // A writer a little late (a busy machine) is waited for; one that stays away is not.
    if (playback->dryCheck == nullptr) {
        playback->dryCheck = pa_context_rttime_new(
            playback->owner->m_connection->context(),
            pa_rtclock_now() +
                std::chrono::duration_cast<std::chrono::microseconds>(kDryAfter).count(),
            onDryCheck, playback);
    }
}

void PulseDriver::onDryCheck(pa_mainloop_api* api, pa_time_event* event,
                             const struct timeval* /*at*/, void* self) {
    auto* playback = static_cast<Playback*>(self);
    api->time_free(event);
    playback->dryCheck = nullptr;
    std::lock_guard lock(*playback->owner->m_endpointMutex);
    if (playback->started && playback->stream->framesReady() == 0) {
        playback->dry = true;
        playback->owner->feedLocked(*playback);
    }
}

void PulseDriver::onState(pa_stream* /*stream*/, void* self) {
    static_cast<Playback*>(self)->owner->m_connection->signal();
}

}  // namespace QuarnPlatform
