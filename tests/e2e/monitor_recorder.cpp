/*
 * Captures a sound server's monitor through libpulse and relates each recorded frame to the moment
 * it was heard. The main loop's thread runs onReadable, which appends samples and pairs of time
 * and frame; the query methods run on the caller's thread and work from those. m_mutex guards the
 * samples and readings that both sides touch, while the loop's own lock guards the libpulse
 * objects. What was recorded stays available after stop().
 */
#include "monitor_recorder.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>

namespace quarn::test {

namespace {

// The readings that place a frame: the nearest few, the middle of their estimates.
constexpr size_t kNearest = 7;

// Wakes the thread waiting in start(), which then checks the state itself. The 0 means the loop
// does not wait for the woken thread to accept the signal.
void signalLoop(pa_context* /*context*/, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void signalStream(pa_stream* /*stream*/, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

MonitorRecorder::~MonitorRecorder() {
    stop();
}

bool MonitorRecorder::start(const char* monitor, std::string& error) {
    m_loop = pa_threaded_mainloop_new();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "quarn-test-recorder");
    pa_context_set_state_callback(m_context, signalLoop, m_loop);
    // The state callback is in place before the loop runs. From here libpulse objects are touched
    // only under the loop's lock, and pa_threaded_mainloop_wait gives the lock up while it sleeps,
    // so no state change slips in between a check and its wait.
    pa_threaded_mainloop_start(m_loop);
    pa_threaded_mainloop_lock(m_loop);
    // The null server name leaves the choice to the client's settings, such as PULSE_SERVER.
    bool ready = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ready && pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        ready = PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
        if (ready) {
            pa_threaded_mainloop_wait(m_loop);
        }
    }
    if (ready) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(m_rate),
                                  static_cast<uint8_t>(m_channels)};
        // Channels in the order of WAVE files and Windows (front left, right, centre, ...).
        pa_channel_map map{};
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
        m_stream = pa_stream_new(m_context, "monitor", &spec, &map);
        pa_stream_set_state_callback(m_stream, signalStream, m_loop);
        pa_stream_set_read_callback(m_stream, onReadable, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // Bytes per read: at 48000 Hz, 10 ms and 2 channels, 480 frames make 960 samples, or 1920
        // bytes.
        attr.fragsize =
            static_cast<uint32_t>(m_rate * m_fragmentMs / 1000 * m_channels) * sizeof(int16_t);
        // Automatic updates keep fresh timings coming for onReadable; ADJUST_LATENCY makes the
        // server fit the source's latency to fragsize.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        ready = pa_stream_connect_record(m_stream, monitor, &attr, flags) >= 0;
        while (ready && pa_stream_get_state(m_stream) == PA_STREAM_CREATING) {
            pa_threaded_mainloop_wait(m_loop);
        }
        ready = ready && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }
    if (!ready) {
        // Read before stop() below, which gives up the context that holds the error.
        error = pa_strerror(pa_context_errno(m_context));
    }
    // stop() takes this lock itself and then joins the loop's thread, so it must be called with
    // the lock released.
    pa_threaded_mainloop_unlock(m_loop);
    if (!ready) {
        stop();
    }
    return ready;
}

void MonitorRecorder::onReadable(pa_stream* stream, size_t /*bytes*/, void* self) {
    auto* recorder = static_cast<MonitorRecorder*>(self);
    // Held to the end, tap calls included: a tap that called samples() or heardAt() from its
    // callbacks would deadlock.
    std::lock_guard lock(recorder->m_mutex);
    const void* data = nullptr;
    size_t size = 0;
    while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
        const size_t count = size / sizeof(int16_t);
        const size_t from = recorder->m_samples.size();
        if (data == nullptr) {
            // Silence of the same length keeps later samples at the index that the server's byte
            // count gives them. A hole has to be dropped like data, or the next peek would return
            // it again.
            recorder->m_samples.insert(recorder->m_samples.end(), count, 0);  // a hole
        } else {
            const auto* samples = static_cast<const int16_t*>(data);
            recorder->m_samples.insert(recorder->m_samples.end(), samples, samples + count);
        }
        pa_stream_drop(stream);
        if (recorder->m_tap != nullptr) {
            // The pointer is into m_samples and may dangle after the next insert, so a tap must
            // copy what it wants to keep.
            recorder->m_tap->samplesRecorded(recorder->m_samples.data() + from, count);
        }
    }
    // Each timing of the server once, as it stood when it was taken (libpulse's own time of a
    // record stream never goes back, so it hides a correction of the monitor's latency for as long
    // as the correction).
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->write_index_corrupt != 0 ||
        pa_timeval_cmp(&timing->timestamp, &recorder->m_lastTiming) == 0) {
        return;
    }
    recorder->m_lastTiming = timing->timestamp;
    struct timeval wall {};
    pa_gettimeofday(&wall);
    const auto now = Clock::now();
    // The server's timing carries a wall-clock stamp, while readings use the steady clock. Its
    // age, taken on the wall clock, is subtracted from the steady now to carry it over.
    const auto age = std::chrono::microseconds(pa_timeval_diff(&wall, &timing->timestamp));
    const double rate = recorder->m_rate;
    // The frame being played is what the stream has received, plus what is still on its way, less
    // what the sink has yet to play. With 192000 bytes of stereo, 1000 us of transport, no source
    // latency and 20000 us in the sink: 48000 + 48 - 960 = 47088.
    const double captured = static_cast<double>(timing->write_index) /
                                static_cast<double>(recorder->m_channels * sizeof(int16_t)) +
                            static_cast<double>(timing->transport_usec) * rate / 1e6 +
                            static_cast<double>(timing->source_usec) * rate / 1e6 -
                            static_cast<double>(timing->sink_usec) * rate / 1e6;
    recorder->m_readings.push_back(
        {now - age, captured, static_cast<double>(timing->sink_usec) / 1000.0});
    if (recorder->m_tap != nullptr) {
        recorder->m_tap->framePlayed(now - age, captured);
    }
}

// Does nothing without a loop, so a second call or the destructor after it is harmless.
void MonitorRecorder::stop() {
    if (m_loop == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream != nullptr) {
        // Callbacks go first, so that disconnecting cannot call back into the recorder.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    pa_threaded_mainloop_unlock(m_loop);
    // Stopping joins the loop's thread, which needs the lock to finish; hence the unlock before
    // it.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

std::vector<int16_t> MonitorRecorder::samples() const {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

std::optional<MonitorRecorder::Clock::time_point> MonitorRecorder::heardAt(double frame) const {
    std::lock_guard lock(m_mutex);
    if (m_readings.empty()) {
        return std::nullopt;
    }
    // Readings come in order of time, and of frames but where a stalled sink caught up.
    const auto after = std::lower_bound(
        m_readings.begin(), m_readings.end(), frame,
        [](const Reading& reading, double value) { return reading.frame < value; });
    // Up to three readings before the place found and seven in all: place 50 of 100 takes 47 to
    // 53, place 0 takes 0 to 6, and a frame past the end has just the last three.
    const auto from = after - std::min<ptrdiff_t>(after - m_readings.begin(), kNearest / 2);
    const auto to = from + std::min<ptrdiff_t>(m_readings.end() - from, kNearest);
    std::vector<double> estimates;
    for (auto reading = from; reading != to; ++reading) {
        const std::chrono::duration<double> offset = reading->at.time_since_epoch();
        // Each reading is carried to the wanted frame at the nominal rate: one of frame 48000 at
        // 10.000 s puts frame 48480 at 10.010 s.
        estimates.push_back(offset.count() + (frame - reading->frame) / m_rate);
    }
    // The median keeps a few stray timings from moving the answer. There is at least one estimate,
    // as m_readings is not empty.
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(estimates[estimates.size() / 2])));
}

}  // namespace quarn::test

namespace quarn::test {

std::optional<double> MonitorRecorder::frameAt(Clock::time_point at) const {
    std::lock_guard lock(m_mutex);
    if (m_readings.empty()) {
        return std::nullopt;
    }
    // The reverse of heardAt(): searched by time, and each reading carried forward or back to it.
    // A reading of frame 48000 taken 5 ms earlier gives 48240.
    const auto after = std::lower_bound(
        m_readings.begin(), m_readings.end(), at,
        [](const Reading& reading, Clock::time_point value) { return reading.at < value; });
    const auto from = after - std::min<ptrdiff_t>(after - m_readings.begin(), kNearest / 2);
    const auto to = from + std::min<ptrdiff_t>(m_readings.end() - from, kNearest);
    std::vector<double> estimates;
    for (auto reading = from; reading != to; ++reading) {
        const std::chrono::duration<double> since = at - reading->at;
        estimates.push_back(reading->frame + since.count() * m_rate);
    }
    std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}

}  // namespace quarn::test

namespace quarn::test {

double MonitorRecorder::sinkLatencyMs() const {
    std::lock_guard lock(m_mutex);
    std::vector<double> latencies;
    for (const Reading& reading : m_readings) {
        latencies.push_back(reading.sinkLatencyMs);
    }
    if (latencies.empty()) {
        return 0.0;
    }
    // With an even count this picks the upper of the middle two: 20, 21, 22 and 400 give 22.
    std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
    return latencies[latencies.size() / 2];
}

}  // namespace quarn::test
