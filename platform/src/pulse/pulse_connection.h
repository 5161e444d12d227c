#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace QuarnPlatform {

// One connection to the sound server: libpulse's threaded main loop (the thread that the server's
// requests and replies wake) and a context on it. Everything that touches the context or a stream
// of it holds the loop's lock; the loop's thread holds it while it runs a callback.
class PulseConnection {
public:
    // Connects to the server found the usual way (PULSE_SERVER, the runtime directory), never
    // spawning one; null, with the reason in error, when none is ready within timeout. A server
    // that refuses while its socket listens (its queue full) is asked again within timeout.
    static std::unique_ptr<PulseConnection> connect(std::chrono::milliseconds timeout,
                                                    std::string& error);
    ~PulseConnection();

    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    void lock();
    void unlock();
    // Lock held: wakes whoever waits.
    void signal();
    // Lock held: waits (the lock given up meanwhile) until done() holds, the connection fails or
    // timeout passes; what done() says at the end.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    // False once the server failed or closed the connection.
    bool alive() const { return m_alive.load(std::memory_order_acquire); }

private:
    PulseConnection() = default;
    // One try with a new context; its error code when it is not ready within timeout.
    bool attempt(std::chrono::milliseconds timeout, int& code);
    // Lock held: disconnects and lets go of the context, if any.
    void dropContext();
    static void onContextState(pa_context* context, void* self);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::atomic<bool> m_alive{false};
};

// Lock held: runs an operation to its end (false at the timeout or when it fails).
bool finish(PulseConnection& connection, pa_operation* operation,
            std::chrono::milliseconds timeout);

}  // namespace QuarnPlatform
