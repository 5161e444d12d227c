#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pcm_frame.h"

class FramePool;

// A host frame whose memory is kept for reuse: when its last reference goes, it goes back to its
// pool instead of being freed.
class PoolFrame final : public PcmFrame {
public:
    int32_t addRef() override;
    int32_t release() override;

    // Filled by the producer while it holds the only reference.
    uint8_t* samples() { return m_samples.data(); }
    size_t capacity() const { return m_samples.size(); }
    using PcmFrame::describe;
    int32_t frames() const { return m_frames; }
    int64_t timestamp() const { return m_timestamp; }
    // The render took it: when it lets it go, it has played it (see FramePool::playedEnd).
    void handedOver() { m_handedOver = true; }

private:
    friend class FramePool;
    PoolFrame(FramePool& pool, size_t bytes)
        : PcmFrame(std::vector<uint8_t>(bytes)), m_pool(pool) {}
    ~PoolFrame() = default;

    FramePool& m_pool;
    std::atomic<int32_t> m_refs{0};
    bool m_handedOver = false;  // by its one holder, before the render has it
};

// A fixed number of frames of a fixed size: the bound on how far the producer decodes ahead.
class FramePool {
public:
    FramePool(size_t count, size_t bytesPerFrame);
    // Frees the frames that are home; every frame should be by now (the render closed).
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A free frame with one reference for the caller; when none is free, waiting up to timeout
    // for half the pool to come home, so that a taker that keeps the pool empty wakes once for
    // several frames, not for each. Null when none came home in time.
    PoolFrame* acquire(std::chrono::milliseconds timeout);
    // Wakes a thread waiting in acquire.
    void interrupt();
    size_t freeCount() const;
    size_t size() const { return m_frames.size(); }
    // Waits up to timeout for every frame to be home; false when some are still out.
    bool waitAllHome(std::chrono::milliseconds timeout);

    // Around the render's drop of its queue, on the thread that drops it: the frames that come
    // home meanwhile were dropped, not played. endDrop returns where the last frame ends that
    // came home played (written to the device whole, in the order written) since the drop
    // before, or -1 when none did.
    void beginDrop();
    int64_t endDrop();

private:
    friend class PoolFrame;
    void recycle(PoolFrame* frame);
    // Frames home that wake a waiting taker.
    size_t batch() const;

    std::vector<PoolFrame*> m_frames;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<PoolFrame*> m_free;
    bool m_interrupted = false;
    std::thread::id m_dropper;  // the thread in the render's drop, or none
    int64_t m_playedEnd = -1;
};
