/*
 * Keeps the waits of Keel conditions in one process-wide state under a single guard, where time
 * moves by calls to advance and not by a clock. A waiting thread lists itself there, gives up its
 * mutex and sleeps until signalOne or advance marks it woken, then leaves the list and takes its
 * mutex back. One host condition variable carries each change to the waiters and to settle alike,
 * so a test alternates advance and settle to drive its threads step by step.
 */
#include "support/virtual_time/virtual_time.h"

#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>

#include "keel/object.h"
#include "keel/services.h"

namespace quarn::test::virtual_time {

namespace {

constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();

// Lives on the waiting thread's stack while the list holds its address, so waitFor has to erase it
// before it returns.
struct Waiter {
    const void* condition;
    int64_t deadline;  // -1: none
    bool woken = false;
    bool signalled = false;
};

struct World {
    std::mutex guard;
    std::condition_variable changed;
    int64_t now = 0;
    std::list<Waiter*> waiters;  // in a wait, woken or not
    int asleep = 0;              // of them, not woken yet
    int64_t wakeUps = 0;
};

// Not deleted at exit, so a thread still waiting while statics are destroyed finds the state
// intact.
World& world() {
    static World* const instance = new World();
    return *instance;
}

// Under the world's guard.
void wake(World& state, Waiter& waiter, bool signalled) {
    waiter.woken = true;
    waiter.signalled = signalled;
    --state.asleep;
}

// Gives up every level of mutex that the caller holds; the number of levels.
uint32_t giveUp(Keel::IMutex* mutex) {
    // A mutex locked three deep gives 3, and waitFor then locks it three times after the sleep.
    uint32_t depth = 0;
    while (mutex->isHeldByCaller()) {
        mutex->unlock();
        ++depth;
    }
    return depth;
}

bool waitFor(const void* condition, Keel::IMutex* mutex, uint32_t timeoutMs) {
    if (mutex == nullptr || !mutex->isHeldByCaller()) {
        return false;
    }
    World& state = world();
    std::unique_lock lock(state.guard);
    // A wait of 20 begun at 500 gets the deadline 520; an endless one gets -1, which advance
    // passes over.
    Waiter waiter{condition, timeoutMs == kInfinite ? -1 : state.now + timeoutMs};
    const auto self = state.waiters.insert(state.waiters.end(), &waiter);
    ++state.asleep;
    // Given up while the guard is held: a signal between the unlock and the sleep is not lost.
    const uint32_t depth = giveUp(mutex);
    // A zero timeout has its deadline already, so the waiter wakes itself instead of waiting for
    // the next advance.
    if (waiter.deadline == state.now) {
        wake(state, waiter, false);
    }
    state.changed.notify_all();
    state.changed.wait(lock, [&waiter] { return waiter.woken; });
    state.waiters.erase(self);
    ++state.wakeUps;
    state.changed.notify_all();
    // The guard goes before the mutex is taken back: a thread that signals while it holds the
    // mutex needs the guard, and the two would block each other.
    lock.unlock();
    for (uint32_t level = 0; level < depth; ++level) {
        mutex->lock();
    }
    return waiter.signalled;
}

void signalOne(const void* condition) {
    World& state = world();
    std::lock_guard lock(state.guard);
    for (Waiter* waiter : state.waiters) {
        // Passing over woken waiters lets two signals in a row wake two threads, oldest first.
        // With nobody waiting, the signal is forgotten.
        if (waiter->condition == condition && !waiter->woken) {
            wake(state, *waiter, true);
            state.changed.notify_all();
            return;
        }
    }
}

class CVirtualCondition final : public Keel::ICondition, public Keel::CObject {
public:
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }
    bool wait(Keel::IMutex* mutex, uint32_t timeoutMs) override {
        return waitFor(this, mutex, timeoutMs);
    }
    int32_t signal() override {
        signalOne(this);
        return 0;
    }
};

}  // namespace

int64_t nowMs() {
    World& state = world();
    std::lock_guard lock(state.guard);
    return state.now;
}

// One big step wakes everything due at once: from 0, a step of 50 ends waits due at 10 and at 40,
// and both threads then read 50.
void advance(int64_t ms) {
    World& state = world();
    std::lock_guard lock(state.guard);
    state.now += ms;
    for (Waiter* waiter : state.waiters) {
        if (!waiter->woken && waiter->deadline >= 0 && waiter->deadline <= state.now) {
            wake(state, *waiter, false);
        }
    }
    state.changed.notify_all();
}

bool settle(int sleepers, std::chrono::milliseconds limit) {
    World& state = world();
    std::unique_lock lock(state.guard);
    return state.changed.wait_for(lock, limit, [&state, sleepers] {
        // With three waiters listed and one just woken, asleep is 2 and the list holds 3, so
        // settle(2) keeps waiting until that one has erased itself.
        return state.asleep >= sleepers && state.asleep == static_cast<int>(state.waiters.size());
    });
}

int64_t wakeUps() {
    World& state = world();
    std::lock_guard lock(state.guard);
    return state.wakeUps;
}

}  // namespace quarn::test::virtual_time

namespace Keel {

int32_t createCondition(ICondition** condition) {
    if (condition == nullptr) {
        return 1;
    }
    *condition = new quarn::test::virtual_time::CVirtualCondition();
    return 0;
}

}  // namespace Keel
