#include "reliability/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace quarn::reliability {

CWatchdog::CWatchdog(std::string what, std::chrono::milliseconds limit)
    : m_what(std::move(what)), m_thread([this, limit] { watch(limit); }) {}

CWatchdog::~CWatchdog() {
    {
        std::lock_guard<std::mutex> lock(m_guard);
        m_disarmed = true;
    }
    m_done.notify_all();
    m_thread.join();
}

void CWatchdog::step(std::string what) {
    std::lock_guard<std::mutex> lock(m_guard);
    m_what = std::move(what);
}

void CWatchdog::watch(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_guard);
    if (m_done.wait_for(lock, limit, [this] { return m_disarmed; })) {
        return;
    }
    std::fprintf(stderr, "watchdog: hung for %lld ms in: %s\n",
                 static_cast<long long>(limit.count()), m_what.c_str());
    std::fflush(stderr);
    // Nothing may run on: the hung threads hold locks that any orderly exit would wait for.
    std::abort();
}

}  // namespace quarn::reliability
