#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quarn::test {

// How long a test waits for another thread before it fails; far longer than any wait of the
// code under test, so it only fires on a hang.
inline constexpr std::chrono::milliseconds kWatchdog{10000};

// A flag that one thread raises and others wait for.
class CEvent {
public:
    void set();
    void clear();
    bool isSet() const;
    // True once set; false when the watchdog ran out first.
    bool wait() const;

private:
    mutable std::mutex m_guard;
    mutable std::condition_variable m_changed;
    bool m_set = false;
};

// Waits, under the watchdog, until condition holds; notify() is called whenever it may have
// changed. Header-only, for the test engine, which links no test support.
class CWaiter {
public:
    void notify() {
        // Taken so that a notification cannot fall between a waiter's test and its sleep.
        { std::lock_guard<std::mutex> lock(m_guard); }
        m_changed.notify_all();
    }
    bool waitUntil(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(m_guard);
        return m_changed.wait_for(lock, kWatchdog, condition);
    }

private:
    std::mutex m_guard;
    std::condition_variable m_changed;
};

// Polls condition every millisecond until it holds, under the watchdog; for state that gives no
// notification, such as a reference count.
bool eventually(const std::function<bool()>& condition);

}  // namespace quarn::test
