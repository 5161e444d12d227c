/*
 * Moves a fixed set of frames between a producer and whoever holds references to them. acquire
 * takes one off the free list with a count of one; the release that brings the count to zero puts
 * it back through recycle, which wakes waiters. One mutex guards the free list, the interrupt flag
 * and the drop's bookkeeping.
 */
#include "frame_pool.h"

#include <algorithm>
#include <utility>

int32_t PoolFrame::addRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t PoolFrame::release() {
    // Acquire-release ordering lets the thread that recycles the frame see what earlier holders
    // wrote to it.
    const int32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        m_pool.recycle(this);
    }
    return count;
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
    if (m_free.empty()) {
        m_returned.wait_for(lock, timeout,
                            [&] { return m_free.size() >= batch() || m_interrupted; });
    }
    // Cleared even when this call did not wait, so an interrupt cuts short one acquire at most.
    m_interrupted = false;
    if (m_free.empty()) {
        return nullptr;
    }
    PoolFrame* frame = m_free.back();
    m_free.pop_back();
    frame->m_refs.store(1, std::memory_order_relaxed);
    frame->m_handedOver = false;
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
    // Outside a drop m_dropper equals no running thread's id, so a handed-over frame counts as
    // played.
    if (frame->m_handedOver && std::this_thread::get_id() != m_dropper) {
        m_playedEnd = frame->timestamp() + frame->frames();
    }
    m_free.push_back(frame);
    // A full pool also meets this bound, so waitAllHome is woken too.
    if (m_free.size() >= batch()) {
        m_returned.notify_all();
    }
}

size_t FramePool::batch() const {
    return std::max<size_t>(1, m_frames.size() / 2);
}

void FramePool::beginDrop() {
    std::lock_guard lock(m_mutex);
    m_dropper = std::this_thread::get_id();
}

int64_t FramePool::endDrop() {
    std::lock_guard lock(m_mutex);
    m_dropper = std::thread::id();
    return std::exchange(m_playedEnd, -1);
}
