#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rondo/render.h"
#include "zentra/frame.h"

class FramePool;

// A host frame whose memory is kept for reuse: when its last reference goes, it goes back to its
// pool instead of being freed.
class PoolFrame final : public Zentra::IFrame {
public:
    int32_t addRef() override;
    int32_t release() override;
    int32_t getValue(int32_t key, void* value) override;
    int32_t setValue(int32_t key, const void* value) override;
    int32_t lockData(int32_t mode, uint8_t** data, int32_t* size) override;
    int32_t unlockData() override;

    // Filled by the producer while it holds the only reference.
    uint8_t* samples() { return m_samples.data(); }
    size_t capacity() const { return m_samples.size(); }
    void describe(int32_t frames, int64_t timestamp, int32_t sampleRate);
    int32_t frames() const { return m_frames; }
    int64_t timestamp() const { return m_timestamp; }

private:
    friend class FramePool;
    PoolFrame(FramePool& pool, size_t bytes) : m_pool(pool), m_samples(bytes) {}
    ~PoolFrame() = default;

    FramePool& m_pool;
    std::atomic<int32_t> m_refs{0};
    std::vector<uint8_t> m_samples;
    int32_t m_frames = 0;
    int64_t m_timestamp = 0;
    Rational m_timeBase{1, 1};
};

// A fixed number of frames of a fixed size: the bound on how far the producer decodes ahead.
class FramePool {
public:
    FramePool(size_t count, size_t bytesPerFrame);
    // Frees the frames that are home; every frame should be by now (the render closed).
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A free frame with one reference for the caller, waiting up to timeout for one; null when
    // none came home in time.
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

    std::vector<PoolFrame*> m_frames;
    mutable std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<PoolFrame*> m_free;
    bool m_interrupted = false;
};
