#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

private:
    friend class FramePool;
    PoolFrame(FramePool& pool, size_t bytes)
        : PcmFrame(std::vector<uint8_t>(bytes)), m_pool(pool) {}
    ~PoolFrame() = default;

    FramePool& m_pool;
    std::atomic<int32_t> m_refs{0};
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
};
