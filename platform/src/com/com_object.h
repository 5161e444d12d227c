#pragma once

#include <atomic>
#include <cstdint>

#include "faults_site.h"
#include "quarn_platform/com.h"

namespace QuarnPlatform {

// Counts the platform objects alive in the process (see diagnostics.h).
void countComObject(int delta);

// The IUnknown of a platform object with one interface: an atomic count that starts at 1 and
// destroys the object when it reaches 0, and QueryInterface for IUnknown and the interface.
template <typename Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const IID& iid) : m_iid(iid) { countComObject(+1); }
    virtual ~ComObject() { countComObject(-1); }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (!(iid == IID_IUnknown || iid == m_iid)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }

    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override {
        const ULONG count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

private:
    const IID& m_iid;
    std::atomic<ULONG> m_refs{1};
};

// The fault check at the top of a platform method: returns the injected result, if any.
#define QPLATFORM_CHECK_FAULT(call)                                       \
    do {                                                                  \
        static ::QuarnPlatform::Faults::Site site_(call);                 \
        if (const HRESULT injected_ = site_.check(); injected_ != S_OK) { \
            return injected_;                                             \
        }                                                                 \
    } while (false)

}  // namespace QuarnPlatform
