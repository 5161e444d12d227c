/*
 * Keeps a connection to the PulseAudio server, served by a threaded main loop. connect starts the
 * loop and retries attempt until the context is ready, the time is up or the error is not worth
 * retrying. Callbacks run on the loop's thread and wake waiters through signal; waitUntil then
 * checks its condition again. The context is used under the loop's lock, which waiting releases
 * for the callbacks.
 */
#include "pulse_connection.h"

#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <thread>

#include "server_socket.h"

namespace QuarnPlatform {

namespace {

void wakeAtDeadline(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval*,
                    void* loop) {
    // Only wakes the waiter; waitUntil itself decides whether the time is up.
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

std::unique_ptr<PulseConnection> PulseConnection::connect(std::chrono::milliseconds timeout,
                                                          std::string& error) {
    std::unique_ptr<PulseConnection> connection(new PulseConnection());
    connection->m_loop = pa_threaded_mainloop_new();
    if (connection->m_loop == nullptr) {
        error = "cannot make a main loop";
        return nullptr;
    }
    pa_threaded_mainloop_set_name(connection->m_loop, "quarn-pulse");
    if (pa_threaded_mainloop_start(connection->m_loop) < 0) {
        error = "cannot start the client";
        // Returning destroys connection, whose destructor frees the loop.
        return nullptr;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A server with many clients connecting at once refuses those beyond its queue: one whose
    // socket is there and listening is asked again until the time is up.
    auto pause = std::chrono::milliseconds(5);
    bool ready = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        int code = 0;
        // Clamped because the pause may have used up the time left, and a negative timeout makes
        // no sense.
        ready = connection->attempt(std::max(left, std::chrono::milliseconds(0)), code);
        // Only a refusal is retried, and only if the next pause ends before the deadline. Pauses
        // run 5, 10, 20, 40, then 50 ms.
        if (ready || code != PA_ERR_CONNECTIONREFUSED ||
            std::chrono::steady_clock::now() + pause >= end || !serverSocketListening()) {
            if (!ready) {
                error = code != 0 ? pa_strerror(code) : "no answer in time";
            }
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    connection->m_alive.store(ready, std::memory_order_release);
    return ready ? std::move(connection) : nullptr;
}

bool PulseConnection::attempt(std::chrono::milliseconds timeout, int& code) {
    lock();
    // A context that has failed cannot connect again, so each attempt starts with a new one.
    dropContext();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Quarn");
    bool ready = false;
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, onContextState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            ready = waitUntil(
                [this] {
                    const pa_context_state_t state = pa_context_get_state(m_context);
                    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                },
                timeout);
            // The wait also ends when the context fails, so its state is checked again.
            ready = ready && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        }
        code = ready ? 0 : pa_context_errno(m_context);
    }
    unlock();
    return ready;
}

void PulseConnection::dropContext() {
    if (m_context != nullptr) {
        // Cleared first, as disconnecting changes the state and would otherwise call
        // onContextState. The caller holds the lock.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
}

PulseConnection::~PulseConnection() {
    if (m_loop == nullptr) {
        return;
    }
    lock();
    dropContext();
    // The lock must be released before the stop, which waits for the loop's thread to end; that
    // thread may need the lock to finish.
    unlock();
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseConnection::lock() {
    pa_threaded_mainloop_lock(m_loop);
}

void PulseConnection::unlock() {
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::signal() {
    pa_threaded_mainloop_signal(m_loop, 0);
}

// Call with the lock held and from outside the loop's thread. Returns early with false if the
// context fails, and done runs under the lock.
bool PulseConnection::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    if (done()) {
        return true;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval deadline {};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    // pa_threaded_mainloop_wait has no timeout of its own, so a timer event provides a wake-up
    // when no callback does.
    pa_time_event* alarm = api->time_new(api, &deadline, wakeAtDeadline, m_loop);
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool result = false;
    // done is tested before the clock, so a result that arrives right at the deadline still
    // counts. Wake-ups meant for others just go round again.
    while (!(result = done()) && std::chrono::steady_clock::now() < end &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
        pa_threaded_mainloop_wait(m_loop);
    }
    api->time_free(alarm);
    return result;
}

void PulseConnection::onContextState(pa_context* context, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        connection->m_alive.store(false, std::memory_order_release);
    }
    connection->signal();
}

// Takes over the caller's reference to operation and releases it on every path. Needs the lock, as
// waitUntil does. A cancelled operation ends the wait but gives false.
bool finish(PulseConnection& connection, pa_operation* operation,
            std::chrono::milliseconds timeout) {
    if (operation == nullptr) {
        return false;
    }
    const bool done = connection.waitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) {
        // Cancelled so that its callback does not run later, when what it points to may be gone.
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return ok;
}

}  // namespace QuarnPlatform
