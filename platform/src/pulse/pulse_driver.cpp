#include "pulse_driver.h"

#include <pulse/operation.h>
#include <pulse/rtclock.h>
#include <pulse/timeval.h>

#include <algorithm>

#include "endpoint/gain.h"
#include "heard_position.h"
#include "pulse_format.h"
#include "unplayed_frames.h"

namespace QuarnPlatform {

using namespace std::chrono_literals;

namespace {

constexpr auto kStreamTimeout = 1s;  // for the server to set up a stream
constexpr auto kTimingTimeout = 500ms;
// A server that answers a timing later than this is taken to have stopped playing meanwhile.
constexpr auto kAnswerWithin = 10ms;
// How long a ring's writer may be late, once the server has run dry, before the ring runs on.
constexpr auto kDryAfter = 50ms;
// A truth's timing that takes longer than this to come back is asked again, a few times at most:
// its position may be older than its stamp by up to the round trip (see playingHeardNow).
constexpr auto kTruthRoundTrip = 1ms;
constexpr int kTruthTries = 8;
// How often the line of the frame heard is checked against a timing once it has settled (see
// HeardPosition): a sink whose clock drifts from the machine's by 100 ppm moves less than 0.2 ms
// off the line in that time.
constexpr auto kTimingEvery = 250ms;

// The server's share of a stream (its target length: all that it keeps, in the sink and in its
// queue) and its request, in frames: three quarters of the stream's buffer (of 100 ms for a stream
// without one) and a third of that. The server never holds more than the buffer, and the render
// keeps its buffer at least half full: at a turn of the render's the server holds that half, more
// than a request and the sink's latency, so its next request takes the new frames and the writer
// need not wake libpulse's thread (see feed). Asking a third at a time, the server keeps a sixth
// of its share in the sink ((target - 2 requests) / 2). Each request wakes the server, libpulse's
// thread and the writer, and those wake-ups are what a stream costs: this share asks 40 times a
// second where half the buffer asked 60. The whole buffer as the share would hold no more than
// the half at a turn, so every turn would wake libpulse's thread, and its longer requests would
// let the device take a stalled server for a playing one for longer. Requests of half the share
// would leave the sink no latency at all.
struct ServerShare {
    uint32_t target;
    uint32_t request;
};

// The stream's buffer in frames, of 100 ms for a stream without one.
uint32_t bufferOf(const Stream& stream) {
    return stream.bufferFrames() > 0 ? stream.bufferFrames() : stream.format().rate / 10;
}

ServerShare shareOf(const Stream& stream) {
    const uint32_t buffer = bufferOf(stream);
    const uint32_t target = std::max<uint32_t>(buffer * 3 / 4, 8);
    return {target, std::max<uint32_t>(target / 3, 1)};
}

std::chrono::steady_clock::duration framesToDuration(uint32_t frames, uint32_t rate) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / std::max<uint32_t>(rate, 1)));
}

// The moment of a timing of the server, on its system clock, carried over to the steady one.
std::chrono::steady_clock::time_point stampOf(const pa_timing_info& timing) {
    struct timeval wall {};
    pa_gettimeofday(&wall);
    const auto age = std::chrono::microseconds(pa_timeval_cmp(&wall, &timing.timestamp) > 0
                                                   ? pa_timeval_diff(&wall, &timing.timestamp)
                                                   : 0);
    return std::chrono::steady_clock::now() - age;
}

void signalLoop(pa_stream* /*stream*/, int /*success*/, void* connection) {
    static_cast<PulseConnection*>(connection)->signal();
}

}  // namespace

struct PulseDriver::Playback {
    Playback(PulseDriver* owner_, StreamId id_, std::shared_ptr<Stream> stream_)
        : owner(owner_),
          id(id_),
          stream(std::move(stream_)),
          share(shareOf(*stream)),
          requestSpan(framesToDuration(share.request, stream->format().rate)),
          bufferSpan(framesToDuration(bufferOf(*stream), stream->format().rate)),
          heard(stream->format().rate, requestSpan * 3 / 2, kAnswerWithin) {}

    PulseDriver* const owner;
    const StreamId id;
    const std::shared_ptr<Stream> stream;
    const ServerShare share;
    const std::chrono::steady_clock::duration requestSpan;
    const std::chrono::steady_clock::duration bufferSpan;  // the stream's buffer
    pa_stream* server = nullptr;
    bool started = false;  // both locks to change, either to read
    uint64_t framesWritten = 0;
    std::atomic<uint64_t> underflows{0};
    bool fed = false;
    bool dry = false;  // the server ran out, and the stream had nothing written since
    pa_time_event* dryCheck = nullptr;  // device lock: looks again after an underflow
    // Device lock: the frame heard, from the server's timings; one asked for and not answered.
    HeardPosition heard;
    pa_operation* timing = nullptr;
    std::chrono::steady_clock::time_point timingAskedAt{};
    // A server back from a stall may first play out at once, in a burst, the time that it
    // missed (a null sink does): whatever it is given then is gone at once, and the render, which
    // refills its buffer at the rate it plays, would have nothing left when the sink plays in
    // time again. While it may (from its return until a timing asked since shows its sink ahead
    // of the present, at most a share's time), it is given nothing more.
    bool returning = false;
    std::chrono::steady_clock::time_point returnedAt{};
    double truthHeard = 0.0;  // device lock: the frame heard that truth last gave while playing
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
    auto playback = std::make_unique<Playback>(this, id, std::move(stream));
    playback->server = pa_stream_new(m_connection->context(), "Quarn", &spec->spec, &spec->map);
    if (playback->server == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(playback->server, onState, playback.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = playback->share.target * format.blockAlign;
    attr.prebuf = format.blockAlign;  // plays from the first frame on
    attr.minreq = playback->share.request * format.blockAlign;
    attr.fragsize = static_cast<uint32_t>(-1);
    // The timing is asked for by the driver itself (see askTiming): libpulse's own updates space
    // out to more than a second, and its interpolated time never goes back, which hides a
    // correction for as long as the correction is.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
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
    if (playback.timing != nullptr) {
        pa_operation_cancel(playback.timing);
        pa_operation_unref(playback.timing);
        playback.timing = nullptr;
    }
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
    playback->returning = false;
    if (pa_operation* op = pa_stream_cork(playback->server, 0, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    feedLocked(*playback);
    askTiming(*playback);
}

void PulseDriver::stop(StreamId id) {
    Playback* playback = find(id);
    if (playback == nullptr) {
        return;
    }
    playback->started = false;
    playback->dry = false;
    playback->returning = false;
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
    playback->heard.skipTo(playback->framesWritten);
}

void PulseDriver::feed(StreamId id) {
    Playback* playback = find(id);
    if (playback == nullptr || !playback->started || !m_connection->alive()) {
        return;
    }
    // A write from here wakes libpulse's thread to send it: while the server holds at least half
    // its share, its next request (within a request's time) takes the new frames instead.
    const uint64_t heard =
        playback->heard.heard(std::chrono::steady_clock::now(), playback->framesWritten);
    if (playback->dry || playback->framesWritten - heard < playback->share.target / 2) {
        feedLocked(*playback);
    }
}

void PulseDriver::feedLocked(Playback& playback) {
    if (!playback.started || playback.returning || !m_connection->alive() ||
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
    if (frames == 0) {
        return;
    }
    // Pulled straight into the server's own buffer for the write, which then needs no copy.
    void* buffer = nullptr;
    size_t bytes = size_t{frames} * format.blockAlign;
    if (pa_stream_begin_write(playback.server, &buffer, &bytes) < 0 || buffer == nullptr) {
        return;
    }
    frames = std::min<uint32_t>(frames, static_cast<uint32_t>(bytes / format.blockAlign));
    const uint32_t got =
        std::min(playback.stream->pull(static_cast<uint8_t*>(buffer), frames), frames);
    if (got == 0) {
        pa_stream_cancel_write(playback.server);
        return;
    }
    bytes = size_t{got} * format.blockAlign;
    applyGain(static_cast<uint8_t*>(buffer), bytes, format, playback.stream->gain());
    pa_stream_write(playback.server, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
    playback.framesWritten += got;
    playback.fed = true;
    playback.dry = playback.dry && ready == 0;
}

void PulseDriver::askTiming(Playback& playback) {
    if (playback.timing != nullptr || !m_connection->alive()) {
        return;
    }
    playback.timing = pa_stream_update_timing_info(playback.server, onTiming, &playback);
    playback.timingAskedAt = std::chrono::steady_clock::now();
    if (playback.timing != nullptr) {
        playback.heard.asked(playback.timingAskedAt);
    }
}

void PulseDriver::onTiming(pa_stream* /*stream*/, int success, void* self) {
    auto* playback = static_cast<Playback*>(self);
    const auto askedAt = playback->timingAskedAt;
    pa_operation_unref(playback->timing);
    playback->timing = nullptr;
    playback->heard.answered();
    const auto now = std::chrono::steady_clock::now();
    noticeReturn(*playback, now);
    if (success != 0) {
        takeTiming(*playback);
    }
    if (playback->returning) {
        playback->owner->watchReturn(*playback, now,
                                     success != 0 && askedAt >= playback->returnedAt);
    }
}

void PulseDriver::noticeReturn(Playback& playback, std::chrono::steady_clock::time_point now) {
    // Quiet for longer than the render's buffer: a writer that is only late (this thread held
    // up on a busy machine) is not kept waiting.
    if (playback.started && !playback.returning &&
        playback.heard.quietWhileHolding(now, playback.bufferSpan)) {
        playback.returning = true;
        playback.returnedAt = now;
    }
}

void PulseDriver::watchReturn(Playback& playback, std::chrono::steady_clock::time_point now,
                              bool fresh) {
    // A sink that plays out a burst is behind the present and shows no latency; one that plays in
    // time has rendered ahead of it.
    const pa_timing_info* timing = fresh ? pa_stream_get_timing_info(playback.server) : nullptr;
    const bool ahead = timing != nullptr && timing->sink_usec > 0;
    if (!ahead && now - playback.returnedAt <
                      framesToDuration(playback.share.target, playback.stream->format().rate)) {
        askTiming(playback);
        if (playback.timing != nullptr) {
            return;
        }
    }
    // Also when no timing can be asked: the server is not kept waiting for one.
    playback.returning = false;
    std::lock_guard lock(*m_endpointMutex);
    feedLocked(playback);
}

void PulseDriver::takeTiming(Playback& playback) {
    const pa_timing_info* timing = pa_stream_get_timing_info(playback.server);
    // A cork or flush issued since the timing was current leaves it unusable.
    if (timing == nullptr || timing->read_index_corrupt != 0 || timing->write_index_corrupt != 0) {
        return;
    }
    const FormatInfo& format = playback.stream->format();
    playback.heard.take(stampOf(*timing), timing->read_index / std::max<WORD>(format.blockAlign, 1),
                        unplayedFrames(*timing, format.blockAlign, format.rate));
}

void PulseDriver::refresh(StreamId id) {
    Playback* playback = find(id);
    if (playback == nullptr) {
        return;
    }
    if (!m_connection->alive()) {
        playback->stream->setUnheardInDevice(0);  // nothing more will be heard
        return;
    }
    // The server's requests ask for the timings (see onWritable); one asked from here wakes
    // libpulse's thread, so only when they have stayed away (a server that went quiet).
    const auto now = std::chrono::steady_clock::now();
    if (playback->started && now - playback->timingAskedAt >= 2 * kTimingEvery) {
        askTiming(*playback);
    }
    const uint64_t heard = playback->heard.heard(now, playback->framesWritten);
    playback->stream->setUnheardInDevice(
        static_cast<uint32_t>(std::min<uint64_t>(playback->framesWritten - heard, UINT32_MAX)));
}

StreamTruth PulseDriver::truth(StreamId id) {
    StreamTruth truth;
    Playback* playback = find(id);
    if (playback == nullptr || !m_connection->alive()) {
        return truth;
    }
    // A truth of its own: the device's line of the frame heard runs on the timings it asks for
    // itself, as it does where nobody asks for the truth.
    std::optional<double> heardNow;
    for (int tries = 0; tries < kTruthTries; ++tries) {
        const auto asked = std::chrono::steady_clock::now();
        if (!finish(*m_connection,
                    pa_stream_update_timing_info(playback->server, signalLoop, m_connection.get()),
                    kTimingTimeout)) {
            break;
        }
        const auto answered = std::chrono::steady_clock::now();
        heardNow = playingHeardNow(*playback, asked, answered);
        if (!heardNow || answered - asked <= kTruthRoundTrip) {
            break;
        }
    }
    if (heardNow) {
        // Never back while the stream plays.
        playback->truthHeard = std::max(playback->truthHeard, *heardNow);
        truth.position = playback->truthHeard;
    } else if (pa_usec_t heard = 0; pa_stream_get_time(playback->server, &heard) == 0) {
        truth.position = static_cast<double>(heard) * playback->stream->format().rate / 1e6;
    }
    std::lock_guard lock(*m_endpointMutex);
    truth.framesPlayed =
        std::min(playback->framesWritten, static_cast<uint64_t>(std::max(truth.position, 0.0)));
    // The server's position counts the stream's own frames only: the frame heard within them.
    truth.heardFrames =
        std::min(static_cast<double>(playback->framesWritten), std::max(truth.position, 0.0));
    truth.glitches = playback->underflows.load();
    return truth;
}

std::optional<double> PulseDriver::playingHeardNow(Playback& playback,
                                                   std::chrono::steady_clock::time_point asked,
                                                   std::chrono::steady_clock::time_point answered) {
    const pa_timing_info* timing = pa_stream_get_timing_info(playback.server);
    if (timing == nullptr || timing->read_index_corrupt != 0 ||
        pa_stream_is_corked(playback.server) != 0 || pa_stream_is_suspended(playback.server) != 0) {
        return std::nullopt;
    }
    // The server took the position between the question and the answer: mostly at its stamp, but
    // a server held up between the two (a loaded machine) stamps it late, by up to the round trip.
    // libpulse's own time of the stream instead adds to it the question's way to the server,
    // taken to be the answer's way back, which a held-up process makes much longer, and keeps
    // the largest it gave.
    const auto at = std::clamp(stampOf(*timing), asked, answered);
    const FormatInfo& format = playback.stream->format();
    const double frames =
        static_cast<double>(timing->read_index / std::max<WORD>(format.blockAlign, 1)) -
        unplayedFrames(*timing, format.blockAlign, format.rate);
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
    return std::max(frames + since * format.rate, 0.0);
}

uint64_t PulseDriver::glitches(StreamId id) {
    const Playback* playback = find(id);
    return playback == nullptr || !m_connection->alive() ? 0 : playback->underflows.load();
}

void PulseDriver::onWritable(pa_stream* /*stream*/, size_t bytes, void* self) {
    auto* playback = static_cast<Playback*>(self);
    const auto now = std::chrono::steady_clock::now();
    noticeReturn(*playback, now);
    // The server holds no more of what was written than its share less what it asks for.
    const uint64_t room = bytes / std::max<WORD>(playback->stream->format().blockAlign, 1);
    const uint64_t held = playback->share.target - std::min<uint64_t>(room, playback->share.target);
    playback->heard.asksForMore(
        now, playback->framesWritten > held ? playback->framesWritten - held : 0);
    {
        std::lock_guard lock(*playback->owner->m_endpointMutex);
        playback->owner->feedLocked(*playback);
    }
    // Asked on this thread, with the write's own packet, the timing costs no wake-up of its own
    // but its answer.
    if (playback->started &&
        (playback->returning || playback->heard.wantsTiming(now, kTimingEvery))) {
        playback->owner->askTiming(*playback);
    }
    if (playback->returning && playback->timing == nullptr) {
        playback->owner->watchReturn(*playback, now, false);
    }
}

void PulseDriver::onUnderflow(pa_stream* /*stream*/, void* self) {
    auto* playback = static_cast<Playback*>(self);
    if (playback->fed) {
        playback->underflows.fetch_add(1);
    }
    // A server back from a stall may tell first that its burst ran the stream out.
    const auto now = std::chrono::steady_clock::now();
    noticeReturn(*playback, now);
    playback->heard.ranOut(now);
    if (playback->returning) {
        playback->owner->askTiming(*playback);
        if (playback->timing == nullptr) {
            playback->owner->watchReturn(*playback, now, false);
        }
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
