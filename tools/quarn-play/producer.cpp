/*
 * Turns a queue of sources into time-stamped frames on a worker thread. The thread takes an empty
 * frame from the pool, fills it from the current track under m_state, then queues it under
 * m_ready, where takeReady picks it up. Source reads happen with m_state held, so callers that
 * add, seek or ask may wait for one, while takeReady and readyCount do not. Where both locks are
 * needed, m_state is taken first. Track starts and lengths are estimates until decoding reaches
 * the real ends, and they move when a source turns out shorter.
 */
#include "producer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "sample_convert.h"
#include "sample_format.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kResampleChunk = 1024;  // source frames read per resampler step

// Rounds to the nearest frame: 1000 frames at 44100 Hz become 1088 at 48000 Hz (1088.4 before
// rounding).
int64_t scaleFrames(int64_t frames, int32_t from, int32_t to) {
    return std::llround(static_cast<double>(frames) * to / from);
}

}  // namespace

struct Producer::Track {
    std::unique_ptr<Source> source;
    int index = 0;
    int64_t start = 0;   // on the timeline; final once the track before it has ended
    int64_t length = 0;  // output frames; shortened if the source ends early
    // Resampling only.
    std::unique_ptr<Resampler> resampler;
    std::vector<float> input;
    std::vector<float> output;  // resampled frames not yet handed out
    size_t outputRead = 0;      // floats of output already handed out
    // Next source frame to read, at the source's own rate, while start and length count output
    // frames.
    int64_t sourcePosition = 0;
    bool sourceDone = false;
};

Producer::Producer(FramePool& pool, OutputPlan plan, int32_t framesPerFrame)
    : m_pool(pool),
      m_plan(std::move(plan)),
      m_framesPerFrame(framesPerFrame),
      m_channels(m_plan.order.size()) {
    // Room for one frame's worth of samples at four bytes each.
    m_readBuffer.resize(static_cast<size_t>(framesPerFrame) * m_channels * 4);
}

// The thread has to end first, or it could still queue a frame after the leftovers are collected.
// Each queued frame carries a reference that must go back to the pool, so the pool must outlive
// this object.
Producer::~Producer() {
    stop();
    std::vector<PoolFrame*> frames;
    takeReady(frames);
    for (PoolFrame* frame : frames) {
        frame->release();
    }
}

// For one use: m_stopping is never reset, so a loop started after stop() would return at once.
void Producer::start() {
    m_thread = std::thread([this] { loop(); });
}

void Producer::stop() {
    {
        std::lock_guard lock(m_state);
        m_stopping = true;
        m_changed.notify_all();
    }
    // The thread may be waiting on m_changed or inside the pool, so both are woken. The join comes
    // after m_state is let go, because the loop needs that lock to see m_stopping.
    m_pool.interrupt();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// The resampler is set up before the lock is taken, so the decoder is not held up. On failure the
// track list is unchanged and the source is destroyed.
bool Producer::addTrack(std::unique_ptr<Source> source, int index, std::string& error) {
    auto track = std::make_unique<Track>();
    const SourceInfo& info = source->info();
    track->index = index;
    track->length = m_plan.resample ? scaleFrames(info.frames, info.sampleRate, m_plan.sampleRate)
                                    : info.frames;
    if (m_plan.resample) {
        track->resampler = std::make_unique<Resampler>();
        if (!track->resampler->start(info.sampleRate, m_plan.sampleRate,
                                     static_cast<int>(m_channels), error)) {
            return false;
        }
    }
    track->source = std::move(source);
    std::lock_guard lock(m_state);
    if (!m_tracks.empty()) {
        const Track& last = *m_tracks.back();
        // Provisional: endTrackEarly moves it if an earlier track ends before its announced
        // length.
        track->start = last.start + last.length;
    }
    m_tracks.push_back(std::move(track));
    m_changed.notify_all();
    return true;
}

void Producer::endRun() {
    std::lock_guard lock(m_state);
    m_runEnded = true;
    m_changed.notify_all();
}

bool Producer::wantsTrack() const {
    std::lock_guard lock(m_state);
    // With three tracks this turns true at m_current 2. It is also true with no tracks, or once
    // the decoder has run past the last one.
    return !m_runEnded && m_current + 1 >= m_tracks.size();
}

// Only records the target; the thread repositions the source when it next holds a frame. If
// several seeks arrive before that, the last one counts.
void Producer::seek(int64_t position) {
    std::vector<PoolFrame*> dropped;
    {
        std::lock_guard lock(m_state);
        m_seekPending = true;
        m_seekTarget = std::max<int64_t>(0, position);
        {
            std::lock_guard ready(m_ready);
            // The decoder may have finished a frame and let go of m_state without having queued it
            // yet. The new number makes it discard that frame instead of queueing old audio after
            // the seek.
            ++m_generation;
            dropped.assign(m_readyFrames.begin(), m_readyFrames.end());
            m_readyFrames.clear();
        }
        m_decodedEnd.store(m_seekTarget);
        m_changed.notify_all();
    }
    for (PoolFrame* frame : dropped) {
        frame->release();
    }
    m_pool.interrupt();
}

void Producer::takeReady(std::vector<PoolFrame*>& frames) {
    std::lock_guard lock(m_ready);
    frames.insert(frames.end(), m_readyFrames.begin(), m_readyFrames.end());
    m_readyFrames.clear();
}

size_t Producer::readyCount() const {
    std::lock_guard lock(m_ready);
    return m_readyFrames.size();
}

TrackSpan Producer::trackAt(int64_t position) const {
    std::lock_guard lock(m_state);
    TrackSpan span;
    for (const auto& track : m_tracks) {
        // A position past the end gives the last track. With starts 0, 48000 and 96000, position
        // 50000 gives the second.
        if (span.index >= 0 && track->start > position) {
            break;
        }
        span = TrackSpan{track->index, track->start, track->length};
    }
    return span;
}

int64_t Producer::dataEnd() const {
    std::lock_guard lock(m_state);
    // Lengths can still shrink while a track is being decoded, so the end is only reported once
    // the decoder is past every track. A seek back into the tracks makes it -1 again.
    if (!m_runEnded || m_current < m_tracks.size() || m_tracks.empty()) {
        return -1;
    }
    return m_tracks.back()->start + m_tracks.back()->length;
}

std::vector<std::string> Producer::takeErrors() {
    std::lock_guard lock(m_state);
    return std::exchange(m_errors, {});
}

void Producer::loop() {
    while (true) {
        // A stop or a seek interrupts the wait.
        PoolFrame* frame = m_pool.acquire(1s);
        std::unique_lock lock(m_state);
        if (m_stopping) {
            lock.unlock();
            if (frame != nullptr) {
                frame->release();
            }
            return;
        }
        // A pending seek stays recorded until a frame is available.
        if (frame == nullptr) {
            continue;
        }
        if (m_seekPending) {
            m_seekPending = false;
            size_t track = 0;
            // With tracks of 1000 and 500 frames, target 1200 passes the first and enters the
            // second at offset 200. Empty tracks are skipped.
            while (track < m_tracks.size() &&
                   m_seekTarget >= m_tracks[track]->start + m_tracks[track]->length) {
                ++track;
            }
            if (track < m_tracks.size()) {
                enterTrack(track, std::max<int64_t>(0, m_seekTarget - m_tracks[track]->start));
            } else {
                m_current = m_tracks.size();
                m_silenceAt =
                    m_tracks.empty() ? 0 : m_tracks.back()->start + m_tracks.back()->length;
            }
        }
        const uint64_t generation = m_generation.load();
        const int32_t frames = decodeInto(frame);
        if (frames == 0) {
            // Nothing to decode until a source is added, the run ends, a seek or a stop.
            frame->release();
            // The wait lets go of m_state so that callers can get in. The lock was held since the
            // checks above, so no notification can slip by in between.
            m_changed.wait_for(lock, 1s);
            continue;
        }
        // m_state is released before m_ready is taken, which leaves the gap that the generation
        // check covers.
        lock.unlock();
        std::unique_lock ready(m_ready);
        if (generation == m_generation.load()) {
            m_readyFrames.push_back(frame);
            m_decodedEnd.store(frame->timestamp() + frame->frames());
        } else {
            ready.unlock();
            frame->release();
        }
    }
}

// Needs m_state held. The offset is in output frames and is scaled back for the source: 48000 at
// 48000 Hz is source frame 44100 at 44100 Hz. Leftover output and resampler state are cleared so
// that nothing from the old place is heard.
void Producer::enterTrack(size_t index, int64_t offset) {
    m_current = index;
    m_entered = true;
    m_offset = offset;
    Track& track = *m_tracks[index];
    const int32_t sourceRate = track.source->info().sampleRate;
    track.sourcePosition =
        m_plan.resample ? scaleFrames(offset, m_plan.sampleRate, sourceRate) : offset;
    track.sourceDone = false;
    track.output.clear();
    track.outputRead = 0;
    if (track.resampler) {
        track.resampler->clear();
    }
    if (!track.source->seek(track.sourcePosition)) {
        m_errors.push_back(track.source->info().name + ": cannot seek");
        // Cutting the length to the offset makes decodeInto move on to the next track.
        endTrackEarly(track, offset);
    }
}

void Producer::endTrackEarly(Track& track, int64_t length) {
    track.length = std::min(track.length, length);
    // The tracks after it move up, so that nothing is left between them.
    for (size_t k = 1; k < m_tracks.size(); ++k) {
        // With starts 0, 1000 and 1500, cutting the first track to 800 gives 0, 800 and 1300.
        m_tracks[k]->start = m_tracks[k - 1]->start + m_tracks[k - 1]->length;
    }
}

int32_t Producer::decodeInto(PoolFrame* frame) {
    while (m_current < m_tracks.size()) {
        if (!m_entered) {
            enterTrack(m_current, 0);  // a track added after the decoder had run out
        }
        Track& track = *m_tracks[m_current];
        if (m_offset >= track.length) {
            if (m_current + 1 < m_tracks.size()) {
                enterTrack(m_current + 1, 0);
            } else {
                // This is the index the next added track will get. Clearing m_entered makes that
                // track start from its beginning.
                m_current = m_tracks.size();
                m_entered = false;
                m_silenceAt = track.start + track.length;
            }
            continue;
        }
        // A frame never spans two tracks: with 480 frames per frame, a track of 1000 gives 480,
        // 480 and 40.
        const int64_t wanted = std::min<int64_t>(m_framesPerFrame, track.length - m_offset);
        const int64_t got = produceTrack(track, wanted, frame->samples());
        if (got <= 0) {
            continue;  // the track ended early; produceTrack shortened it
        }
        frame->describe(static_cast<int32_t>(got), track.start + m_offset, m_plan.sampleRate);
        m_offset += got;
        return static_cast<int32_t>(got);
    }
    // Until the run is ended another track may still follow directly, so no silence may take its
    // place on the timeline.
    if (!m_runEnded) {
        return 0;
    }
    // After the run: silence, so that the device plays out the end instead of running dry.
    const size_t bytes = static_cast<size_t>(m_framesPerFrame) * m_channels *
                         static_cast<size_t>(bytesPerSample(m_plan.sampleFormat));
    // Unsigned 8-bit samples have their midpoint at 128; the other formats are silent at zero.
    std::memset(frame->samples(), m_plan.sampleFormat == kFormatPcm8 ? 128 : 0, bytes);
    frame->describe(m_framesPerFrame, m_silenceAt, m_plan.sampleRate);
    m_silenceAt += m_framesPerFrame;
    return m_framesPerFrame;
}

void Producer::noteReadError(const Source& source) {
    // An empty error text means the source simply ended, and nothing is reported.
    if (const std::string error = source.error(); !error.empty()) {
        m_errors.push_back(source.info().name + ": cannot decode: " + error);
    }
}

int64_t Producer::produceTrack(Track& track, int64_t frames, uint8_t* out) {
    Source& source = *track.source;
    if (!m_plan.resample) {
        const int64_t got =
            std::max<int64_t>(0, source.read(m_plan.readType, m_readBuffer.data(), frames));
        // A short read is taken as the end of the source. With nothing read, the length becomes
        // m_offset and decodeInto goes on to the next track.
        if (got < frames) {
            noteReadError(source);
            endTrackEarly(track, m_offset + got);
        }
        convertSamples(m_plan.readType, m_readBuffer.data(), got, m_plan.order, m_plan.sampleFormat,
                       out);
        return got;
    }
    const auto available = [&] {
        return static_cast<int64_t>((track.output.size() - track.outputRead) / m_channels);
    };
    while (available() < frames && !track.sourceDone) {
        track.input.resize(static_cast<size_t>(kResampleChunk) * m_channels);
        const int64_t got = std::max<int64_t>(
            0, source.read(ReadType::float32, track.input.data(), kResampleChunk));
        track.sourcePosition += got;
        if (got > 0) {
            track.resampler->process(track.input.data(), got, track.output);
        }
        if (got < kResampleChunk) {
            noteReadError(source);
            track.resampler->process(nullptr, 0, track.output);
            track.sourceDone = true;
            // Where the source really ended sets the length, when it ended before its announced
            // one.
            const int64_t length =
                scaleFrames(track.sourcePosition, source.info().sampleRate, m_plan.sampleRate);
            if (length < track.length) {
                // Never below m_offset, since those frames are already handed out. A 44100 Hz
                // source announced as 88200 frames that ends at 44100 shrinks from 96000 to 48000
                // output frames at 48000 Hz.
                endTrackEarly(track, std::max(length, m_offset));
            }
        }
    }
    // Computed again because the length may just have shrunk. Resampled frames beyond the length
    // are not handed out.
    const int64_t count = std::min(frames, track.length - m_offset);
    if (count <= 0) {
        return 0;
    }
    // The resampler may give a few frames fewer than the length: those play as silence.
    const int64_t have = std::min(count, available());
    convertSamples(ReadType::float32, track.output.data() + track.outputRead, have, m_plan.order,
                   m_plan.sampleFormat, out);
    const size_t frameBytes = m_channels * static_cast<size_t>(bytesPerSample(m_plan.sampleFormat));
    // With 480 frames due and 470 available, the last 10 are silent, so the next track's start
    // stays right.
    std::memset(out + static_cast<size_t>(have) * frameBytes,
                m_plan.sampleFormat == kFormatPcm8 ? 128 : 0,
                static_cast<size_t>(count - have) * frameBytes);
    track.outputRead += static_cast<size_t>(have) * m_channels;
    // Dropping the consumed part only once it exceeds half keeps the buffer bounded without moving
    // the rest on every call.
    if (track.outputRead > track.output.size() / 2) {
        track.output.erase(track.output.begin(),
                           track.output.begin() + static_cast<std::ptrdiff_t>(track.outputRead));
        track.outputRead = 0;
    }
    return count;
}
