#pragma once

#include <atomic>
#include <cstdint>

#include "quarn_platform/faults.h"

namespace QuarnPlatform::Faults {

// One place in the platform that checks for a fault, kept for the life of the process: it counts
// its own calls, and looks up the injected faults only while any is set, so that a call with
// none costs an increment and a load rather than a locked search by name.
class Site {
public:
    explicit Site(const char* call);

    // As Faults::check(call).
    HRESULT check();

    const char* call() const { return m_call; }
    uint32_t calls() const { return m_calls.load(std::memory_order_relaxed); }
    void resetCalls() { m_calls.store(0, std::memory_order_relaxed); }

private:
    const char* const m_call;
    std::atomic<uint32_t> m_calls{0};
};

}  // namespace QuarnPlatform::Faults
