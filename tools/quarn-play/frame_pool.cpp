#include "frame_pool.h"

#include <cstring>

int32_t PoolFrame::addRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t PoolFrame::release() {
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        m_pool.recycle(this);
    }
    return count;
}

int32_t PoolFrame::getValue(int32_t key, void* value) {
    switch (key) {
        case Zentra::kKeyTimeBase:
            std::memcpy(value, &m_timeBase, sizeof m_timeBase);
            return 0;
        case Zentra::kKeyPosition:
            std::memcpy(value, &m_timestamp, sizeof m_timestamp);
            return 0;
        case Zentra::kKeySampleCount:
            std::memcpy(value, &m_frames, sizeof m_frames);
            return 0;
        default:
            return 6;
    }
}

int32_t PoolFrame::setValue(int32_t /*key*/, const void* /*value*/) {
    return 6;
}

int32_t PoolFrame::lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) {
    *data = m_samples.data();
    if (size != nullptr) {
        *size = static_cast<int32_t>(m_samples.size());
    }
    return 0;
}

int32_t PoolFrame::unlockData() {
    return 0;
}

void PoolFrame::describe(int32_t frames, int64_t timestamp, int32_t sampleRate) {
    m_frames = frames;
    m_timestamp = timestamp;
    m_timeBase = Rational{1, sampleRate};
}

FramePool::FramePool(size_t count, size_t bytesPerFrame) {
    for (size_t k = 0; k < count; ++k) {
        m_frames.push_back(new PoolFrame(*this, bytesPerFrame));
    }
    m_free = m_frames;
}

FramePool::~FramePool() {
    // A frame still out is left alive rather than freed under its holder.
    for (PoolFrame* frame : m_free) {
        delete frame;
    }
}

PoolFrame* FramePool::acquire(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_returned.wait_for(lock, timeout, [&] { return !m_free.empty() || m_interrupted; });
    m_interrupted = false;
    if (m_free.empty()) {
        return nullptr;
    }
    PoolFrame* frame = m_free.back();
    m_free.pop_back();
    frame->m_refs.store(1, std::memory_order_relaxed);
    return frame;
}

void FramePool::interrupt() {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    m_returned.notify_all();
}

size_t FramePool::freeCount() const {
    std::lock_guard lock(m_mutex);
    return m_free.size();
}

bool FramePool::waitAllHome(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_returned.wait_for(lock, timeout, [&] { return m_free.size() == m_frames.size(); });
}

void FramePool::recycle(PoolFrame* frame) {
    std::lock_guard lock(m_mutex);
    m_free.push_back(frame);
    m_returned.notify_all();
}
