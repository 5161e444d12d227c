#pragma once

#include <utility>

namespace quarn {

// Holds one reference on a Keel::IObject (or any interface with addRef and release). The old
// object is released before a new one is stored, and the held one on destruction.
//
//   RefPtr<Keel::IMutex> mutex;
//   int32_t result = Keel::createMutex(mutex.put());   // a factory fills it
//   RefPtr<IFoo> copy = RefPtr<IFoo>::share(raw);      // takes a reference of its own
template <typename T>
class RefPtr {
public:
    RefPtr() = default;
    // Adopts the reference that the caller holds on object.
    explicit RefPtr(T* object) : m_object(object) {}
    ~RefPtr() { reset(); }

    RefPtr(const RefPtr&) = delete;
    RefPtr& operator=(const RefPtr&) = delete;
    RefPtr(RefPtr&& other) noexcept : m_object(other.detach()) {}
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            reset(other.detach());
        }
        return *this;
    }

    // A holder with a new reference on object (which may be null).
    static RefPtr share(T* object) {
        if (object != nullptr) {
            object->addRef();
        }
        return RefPtr(object);
    }

    // Releases the held object, then adopts object's reference.
    void reset(T* object = nullptr) {
        T* old = std::exchange(m_object, nullptr);
        if (old != nullptr) {
            old->release();
        }
        m_object = object;
    }

    // For a factory's out-parameter: releases the held object and hands out the empty place.
    T** put() {
        reset();
        return &m_object;
    }

    // Gives the reference up to the caller.
    T* detach() { return std::exchange(m_object, nullptr); }

    // Stores the object with a new reference for the caller at place.
    void copyTo(T** place) const {
        if (m_object != nullptr) {
            m_object->addRef();
        }
        *place = m_object;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace quarn
