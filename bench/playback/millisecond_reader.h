#pragma once

#include <atomic>
#include <functional>
#include <thread>

// A thread that calls a reading once in every millisecond, at a random point within it, until
// stopped: the render's clock counts whole milliseconds, and readings in step with its count would
// see one phase of its rounding only.
class MillisecondReader {
public:
    explicit MillisecondReader(std::function<void()> read);
    ~MillisecondReader();

    MillisecondReader(const MillisecondReader&) = delete;
    MillisecondReader& operator=(const MillisecondReader&) = delete;

    void start();
    // Returns once the last reading has ended; the reader may not be started again.
    void stop();

private:
    void readUntilStopped();

    const std::function<void()> m_read;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
