#include "pulse_connection.h"

#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/timeval.h>

namespace QuarnPlatform {

namespace {

void wakeAtDeadline(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval*,
                    void* loop) {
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
    connection->m_context =
        pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "Quarn");
    if (connection->m_context == nullptr || pa_threaded_mainloop_start(connection->m_loop) < 0) {
        error = "cannot start the client";
        return nullptr;
    }
    connection->lock();
    pa_context_set_state_callback(connection->m_context, onContextState, connection.get());
    bool ready = false;
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        ready = connection->waitUntil(
            [&connection] {
                const pa_context_state_t state = pa_context_get_state(connection->m_context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            timeout);
        ready = ready && pa_context_get_state(connection->m_context) == PA_CONTEXT_READY;
    }
    if (!ready) {
        const int code = pa_context_errno(connection->m_context);
        error = code != 0 ? pa_strerror(code) : "no answer in time";
    }
    connection->m_alive.store(ready, std::memory_order_release);
    connection->unlock();
    return ready ? std::move(connection) : nullptr;
}

PulseConnection::~PulseConnection() {
    if (m_loop == nullptr) {
        return;
    }
    if (m_context != nullptr) {
        lock();
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        unlock();
    }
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

bool PulseConnection::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    if (done()) {
        return true;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval deadline {};
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_time_event* alarm = api->time_new(api, &deadline, wakeAtDeadline, m_loop);
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool result = false;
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

bool finish(PulseConnection& connection, pa_operation* operation,
            std::chrono::milliseconds timeout) {
    if (operation == nullptr) {
        return false;
    }
    const bool done = connection.waitUntil(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return ok;
}

}  // namespace QuarnPlatform
