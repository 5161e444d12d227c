/*
 * Replaces real time with a counter per timer that moves only on request. Each timer enters a
 * process-wide registry when constructed and leaves it when destroyed; advancing walks that
 * registry under its guard. A new timer is stopped, so it ignores advances until start is called.
 */
#include "support/timer/manual_timer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "keel/services.h"

namespace quarn::test {

namespace {

class CManualTimer;

struct Timers {
    std::mutex guard;
    std::vector<CManualTimer*> all;
    uint32_t origin = 0;
};

Timers& timers() {
    // Allocated once and never deleted, so a timer destroyed during process exit still finds the
    // registry and its mutex.
    static Timers* const registry = new Timers();
    return *registry;
}

class CManualTimer final : public Keel::ITimer, public Keel::CObject {
public:
    CManualTimer() {
        std::lock_guard<std::mutex> lock(timers().guard);
        timers().all.push_back(this);
        // Read under the guard that setManualTimerOrigin takes; later changes of the origin leave
        // this timer alone.
        m_elapsed.store(timers().origin);
    }
    ~CManualTimer() override {
        std::lock_guard<std::mutex> lock(timers().guard);
        auto& all = timers().all;
        // Waits for an advance in progress, which holds the same guard, so the timer's members
        // outlive that walk.
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }

    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    uint32_t elapsedMs() override { return m_elapsed.load(); }
    int32_t start() override {
        m_running.store(true);
        return 0;
    }
    int32_t stop() override {
        m_running.store(false);
        return 0;
    }

    // Under the registry's guard.
    void advance(uint32_t ms) {
        if (m_running.load()) {
            // Unsigned arithmetic wraps at 2^32: from 4294967290, advancing by 10 gives 4.
            m_elapsed.fetch_add(ms);
        }
    }

private:
    std::atomic<uint32_t> m_elapsed{0};
    std::atomic<bool> m_running{false};
};

}  // namespace

void advanceManualTime(uint32_t ms) {
    std::lock_guard<std::mutex> lock(timers().guard);
    // One lock spans the walk, so no timer joins or leaves halfway through a step.
    for (CManualTimer* timer : timers().all) {
        timer->advance(ms);
    }
}

void setManualTimerOrigin(uint32_t ms) {
    std::lock_guard<std::mutex> lock(timers().guard);
    timers().origin = ms;
}

int32_t manualTimers() {
    std::lock_guard<std::mutex> lock(timers().guard);
    return static_cast<int32_t>(timers().all.size());
}

}  // namespace quarn::test

namespace Keel {

int32_t createTimer(ITimer** timer) {
    if (timer == nullptr) {
        return 1;
    }
    *timer = new quarn::test::CManualTimer();
    return 0;
}

}  // namespace Keel
