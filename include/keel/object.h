#pragma once

#include <atomic>
#include <cstdint>

#include "keel/export.h"

namespace Keel {

// The base of every interface: addRef and release come first in every vtable.
class KEEL_API IObject {
public:
    // Takes a reference; returns the new count.
    virtual int32_t addRef() = 0;
    // Drops a reference; returns the new count. The object destroys itself at 0.
    virtual int32_t release() = 0;

protected:
    // Objects are never deleted through an interface, only released.
    ~IObject() = default;
};

// The one reference count of an object that implements several interfaces. A class that derives
// from several interfaces and CObject overrides addRef and release once, forwarding here, so that
// every face acts on this count.
class KEEL_API CObject : public IObject {
public:
    int32_t addRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    // The first time the count reaches 0 destroys the object. A reference taken and dropped while
    // it is being destroyed (by a callback on another thread, say) brings the count to 0 again but
    // starts no second destruction.
    int32_t release() override {
        const int32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0 && !m_finalReleased.exchange(true, std::memory_order_acq_rel)) {
            finalRelease();
        }
        return count;
    }

    virtual ~CObject() = default;

    // Destroys the object through its virtual destructor and frees its memory. Out of line, in
    // libkeel: inlined into a class with several bases, g++ 12 at -O2 mistakes the deleting
    // destructor's adjusted pointer for a non-heap one (-Wfree-nonheap-object).
    virtual void finalRelease();

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

protected:
    CObject() = default;

private:
    std::atomic<int32_t> m_refCount{1};
    std::atomic<bool> m_finalReleased{false};
};

}  // namespace Keel
