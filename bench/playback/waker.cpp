/*
 * Keeps one thread in timed waits on a condition until the destructor sets the stop flag and joins
 * it.
 */
#include "waker.h"

#include <unistd.h>

#include <chrono>
#include <future>

Waker::Waker(int periodMs) {
    std::promise<pid_t> started;
    std::future<pid_t> tid = started.get_future();
    m_thread = std::thread([this, periodMs, &started] {
        started.set_value(gettid());
        wakeUntilStopped(periodMs);
    });
    // Blocks until the thread has handed over its id, so tid() is valid once construction ends.
    m_tid = tid.get();
}

Waker::~Waker() {
    {
        // Under the lock, the flag cannot change between the loop's test and its wait, where the
        // notification would be missed.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void Waker::wakeUntilStopped(int periodMs) {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(periodMs));
    }
}
