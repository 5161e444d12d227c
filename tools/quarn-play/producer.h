#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format_choice.h"
#include "frame_pool.h"
#include "resampler.h"
#include "source.h"

// Where one source lies on the run's timeline, in frames of the output rate.
struct TrackSpan {
    int index = -1;  // the caller's number for the source; -1: none
    int64_t start = 0;
    int64_t length = 0;
};

// Decodes ahead on its own thread: the sources of one run (one output format), one after another
// on one timeline without a gap, converted and resampled into frames of a bounded pool, which it
// hands to whoever takes them. After the run's last source it goes on with silence, so that the
// device has something to play while the end is heard.
class Producer {
public:
    Producer(FramePool& pool, OutputPlan plan, int32_t framesPerFrame);
    ~Producer();
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    void start();
    void stop();

    // Appends a source of this run's output format; false with the reason when it cannot be
    // resampled.
    bool addTrack(std::unique_ptr<Source> source, int index, std::string& error);
    // No source follows the ones added.
    void endRun();
    // True while it decodes the last source added and the run is not ended: the next one, if
    // any, is wanted now to follow without a gap.
    bool wantsTrack() const;

    // Drops what is decoded and not taken, and decodes from position on.
    void seek(int64_t position);

    // Appends the decoded frames, oldest first, each with the reference the taker now holds.
    // Takes only the hand-over lock, never one the decoder holds while it reads.
    void takeReady(std::vector<PoolFrame*>& frames);
    size_t readyCount() const;

    // The source that plays at position (the last one that starts at or before it).
    TrackSpan trackAt(int64_t position) const;
    // The end of the run's data once all of it is decoded, else -1.
    int64_t dataEnd() const;
    // The end of what was decoded, silence included.
    int64_t decodedEnd() const { return m_decodedEnd.load(); }
    // Read errors since the last call, as lines for the user.
    std::vector<std::string> takeErrors();

private:
    struct Track;

    void loop();
    // Fills frame with the next piece of the timeline; 0 when there is nothing to decode yet.
    int32_t decodeInto(PoolFrame* frame);
    void enterTrack(size_t track, int64_t offset);
    // Decodes up to frames frames of the current track into out, in the output format.
    int64_t produceTrack(Track& track, int64_t frames, uint8_t* out);
    void noteReadError(const Source& source);
    void endTrackEarly(Track& track, int64_t length);

    FramePool& m_pool;
    const OutputPlan m_plan;
    const int32_t m_framesPerFrame;
    const size_t m_channels;

    // Decoding state: the producer thread, and callers that add, seek or ask, under m_state.
    mutable std::mutex m_state;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Track>> m_tracks;
    size_t m_current = 0;     // the track being decoded; m_tracks.size() past the last
    int64_t m_offset = 0;     // output frames of the current track already decoded
    bool m_entered = false;   // the current track's source is positioned at m_offset
    int64_t m_silenceAt = 0;  // timeline position of the next silent frame after the run
    bool m_runEnded = false;
    bool m_stopping = false;
    bool m_seekPending = false;
    int64_t m_seekTarget = 0;
    std::vector<std::string> m_errors;
    std::vector<uint8_t> m_readBuffer;

    // Hand-over: frames decoded and not taken, under m_ready; a seek bumps the generation so that
    // a frame decoded before it is dropped.
    mutable std::mutex m_ready;
    std::deque<PoolFrame*> m_readyFrames;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<int64_t> m_decodedEnd{0};

    std::thread m_thread;
};
