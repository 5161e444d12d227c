#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "keel/services.h"

namespace Keel {

// A re-entrant mutex that knows its owner, so that it can answer isHeldByCaller and so that a
// condition can give up every level of it while it waits.
class CMutex final : public IMutex, public CObject {
public:
    int32_t addRef() override { return CObject::addRef(); }
    int32_t release() override { return CObject::release(); }

    int32_t lock() override;
    int32_t unlock() override;
    bool isHeldByCaller() override;

    // The calling thread, which holds the mutex, gives up every level of it; returns the number
    // of levels, for relock.
    uint32_t unlockAll();
    // Takes the mutex again with the levels that unlockAll returned.
    void relock(uint32_t depth);

private:
    std::mutex m_guard;
    std::condition_variable m_freed;
    // Written under m_guard; read without it by isHeldByCaller, which only compares it with the
    // caller's own id.
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0;
};

}  // namespace Keel
