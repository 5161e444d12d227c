#pragma once

#include <mutex>

#include "ref_ptr.h"

namespace quarn {

// A reference field that one thread may replace while others read it, without the render lock.
// A reader gets a reference of its own, so a replacement cannot destroy the object while the
// reader uses it. The replaced object is released outside the guard, since its release may run
// any of the host's code.
template <typename T>
class CGuardedRef {
public:
    // Holds object (which may be null) with a reference of its own.
    void store(T* object) {
        RefPtr<T> fresh = RefPtr<T>::share(object);
        {
            std::lock_guard<std::mutex> guard(m_guard);
            std::swap(m_object, fresh);
        }
    }

    // The held object with a new reference for the caller, or an empty holder.
    RefPtr<T> load() const {
        std::lock_guard<std::mutex> guard(m_guard);
        return RefPtr<T>::share(m_object.get());
    }

    void clear() { store(nullptr); }

private:
    mutable std::mutex m_guard;
    RefPtr<T> m_object;
};

}  // namespace quarn
