/*
 * Bounds every wait of a test by kWatchdog, either on a flag that another thread raises or by
 * polling a condition.
 */
#include "support/sync.h"

#include <thread>

namespace quarn::test {

void CEvent::set() {
    {
        std::lock_guard<std::mutex> lock(m_guard);
        m_set = true;
    }
    m_changed.notify_all();
}

void CEvent::clear() {
    std::lock_guard<std::mutex> lock(m_guard);
    m_set = false;
}

bool CEvent::isSet() const {
    std::lock_guard<std::mutex> lock(m_guard);
    return m_set;
}

bool CEvent::wait() const {
    std::unique_lock<std::mutex> lock(m_guard);
    // The predicate is tested before sleeping and after each wakeup, so an earlier set() returns
    // at once and a spurious wakeup does not end the wait.
    return m_changed.wait_for(lock, kWatchdog, [this] { return m_set; });
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!condition()) {
        // Checked only after the condition has failed, so the condition runs at least once.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quarn::test
