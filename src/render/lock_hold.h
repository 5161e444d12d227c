#pragma once

#include <cassert>

#include "keel/services.h"

namespace quarn {

// Holds the render lock for a scope.
class CLockHold {
public:
    explicit CLockHold(Keel::IMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    ~CLockHold() { m_mutex->unlock(); }

    CLockHold(const CLockHold&) = delete;
    CLockHold& operator=(const CLockHold&) = delete;

private:
    Keel::IMutex* m_mutex;
};

// For helpers that must run under the lock; checked in debug builds.
inline void assertHeld([[maybe_unused]] Keel::IMutex* mutex) {
    assert(mutex->isHeldByCaller());
}

}  // namespace quarn
