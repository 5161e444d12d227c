/*
 * Keeps an owner id and a depth under m_guard, which is held only while they are checked or
 * changed. Threads that find another owner sleep on m_freed. Taking the mutex is relock's work;
 * lock asks it for one level.
 */
#include "mutex.h"

#include "hand_out.h"

namespace Keel {

int32_t CMutex::lock() {
    relock(1);
    return kOk;
}

int32_t CMutex::unlock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_guard);
    if (m_owner.load(std::memory_order_relaxed) != self || m_depth == 0) {
        return kBadArgument;
    }
    // After three locks the depth goes 3, 2, 1, 0; only the last unlock frees the mutex.
    if (--m_depth == 0) {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        guard.unlock();
        m_freed.notify_one();
    }
    return kOk;
}

bool CMutex::isHeldByCaller() {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

uint32_t CMutex::unlockAll() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_guard);
    if (m_owner.load(std::memory_order_relaxed) != self) {
        // Zero makes a later relock do nothing for a non-owner.
        return 0;
    }
    const uint32_t depth = m_depth;
    m_depth = 0;
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    guard.unlock();
    m_freed.notify_one();
    return depth;
}

void CMutex::relock(uint32_t depth) {
    if (depth == 0) {
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(m_guard);
    if (m_owner.load(std::memory_order_relaxed) != self) {
        // The owner is checked again on waking, as another thread may have taken the mutex first.
        m_freed.wait(
            guard, [this] { return m_owner.load(std::memory_order_relaxed) == std::thread::id(); });
        m_owner.store(self, std::memory_order_relaxed);
    }
    m_depth += depth;
}

int32_t createMutex(IMutex** mutex) {
    return handOut<CMutex>(mutex);
}

}  // namespace Keel
