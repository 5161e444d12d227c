#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// A thread that only wakes: it waits on a condition with a time-out of periodMs, over and over,
// as a playback task waits between its turns, and does nothing else. What it costs is what its
// wake-ups alone cost on this machine.
class Waker {
public:
    explicit Waker(int periodMs);
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    pid_t tid() const { return m_tid; }

private:
    void wakeUntilStopped(int periodMs);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    pid_t m_tid = 0;
    std::thread m_thread;
};
