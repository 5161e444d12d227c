#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "hand_out.h"
#include "keel/services.h"
#include "mutex.h"

namespace Keel {

namespace {

// A wake-up for one waiting thread. A signal hands out a token only while a thread waits, so a
// signal with no waiter is lost, and a waiter reports a signal only when it got a token, so a
// spurious wake-up is never taken for one. The waiter gives its mutex up while it holds m_state,
// which every signal needs too: a signal that comes between the unlock and the sleep waits for
// the sleep and is not lost.
class CCondition final : public ICondition, public CObject {
public:
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    bool wait(IMutex* mutex, uint32_t timeoutMs) override {
        if (mutex == nullptr || !mutex->isHeldByCaller()) {
            return false;
        }
        std::unique_lock<std::mutex> state(m_state);
        ++m_waiters;
        const uint32_t depth = giveUp(mutex);
        const bool signalled = sleep(state, timeoutMs);
        if (signalled) {
            --m_tokens;
        }
        --m_waiters;
        state.unlock();
        takeBack(mutex, depth);
        return signalled;
    }

    int32_t signal() override {
        {
            std::lock_guard<std::mutex> state(m_state);
            if (m_tokens >= m_waiters) {
                return kOk;
            }
            ++m_tokens;
        }
        m_wake.notify_one();
        return kOk;
    }

private:
    // Waits forever for this time-out, as callers of a millisecond wait expect.
    static constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();

    bool sleep(std::unique_lock<std::mutex>& state, uint32_t timeoutMs) {
        const auto signalled = [this] { return m_tokens > 0; };
        if (timeoutMs == kInfinite) {
            m_wake.wait(state, signalled);
            return true;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        return m_wake.wait_until(state, deadline, signalled);
    }

    // A Keel mutex gives up every level the caller holds; any other mutex is unlocked once.
    static uint32_t giveUp(IMutex* mutex) {
        if (auto* own = dynamic_cast<CMutex*>(mutex)) {
            return own->unlockAll();
        }
        mutex->unlock();
        return 1;
    }

    static void takeBack(IMutex* mutex, uint32_t depth) {
        if (auto* own = dynamic_cast<CMutex*>(mutex)) {
            own->relock(depth);
            return;
        }
        mutex->lock();
    }

    std::mutex m_state;
    std::condition_variable m_wake;
    uint32_t m_waiters = 0;
    // Never more than m_waiters.
    uint32_t m_tokens = 0;
};

}  // namespace

int32_t createCondition(ICondition** condition) {
    return handOut<CCondition>(condition);
}

}  // namespace Keel
