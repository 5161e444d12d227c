#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace quarn::test {

// A host object's reference count that a test can read: it starts at 1 (the test's reference)
// and the object deletes itself at 0. A release below 0 is a fault of the code under test, and is
// counted instead of deleting twice.
template <typename Self>
class CCountedObject {
public:
    int32_t addRef() { return m_refs.fetch_add(1) + 1; }
    int32_t release() {
        m_releasedOn.store(std::this_thread::get_id());
        const int32_t count = m_refs.fetch_sub(1) - 1;
        if (count == 0) {
            delete static_cast<Self*>(this);
        }
        return count;
    }
    int32_t refs() const { return m_refs.load(); }
    // The thread of the latest release.
    std::thread::id releasedOn() const { return m_releasedOn.load(); }

protected:
    CCountedObject() = default;
    ~CCountedObject() = default;

private:
    std::atomic<int32_t> m_refs{1};
    std::atomic<std::thread::id> m_releasedOn{};
};

}  // namespace quarn::test
