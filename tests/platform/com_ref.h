#pragma once

#include <utility>

// Holds one reference on a platform object and releases it at the end of the scope.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* object) : m_object(object) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The place for a call that hands out an object; releases the one held first.
    T** put() {
        reset();
        return &m_object;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (m_object != nullptr) {
            std::exchange(m_object, nullptr)->Release();
        }
    }

private:
    T* m_object = nullptr;
};
