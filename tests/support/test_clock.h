#pragma once

#include <cstdint>

#include "rondo/render.h"
#include "support/counted_object.h"

namespace quarn::test {

// An external clock that the host attaches: it reads a fixed time.
class CTestClock final : public Rondo::ISyncClock, public CCountedObject<CTestClock> {
public:
    // A clock with one reference for the caller.
    static CTestClock* create(int64_t time) { return new CTestClock(time); }

    int32_t addRef() override { return CCountedObject::addRef(); }
    int32_t release() override { return CCountedObject::release(); }

    int64_t getTime() override { return m_time; }
    Rational getTimeBase() override { return {1, 1000}; }
    bool isRunning() override { return false; }

private:
    friend class CCountedObject<CTestClock>;
    explicit CTestClock(int64_t time) : m_time(time) {}
    ~CTestClock() = default;

    int64_t m_time;
};

}  // namespace quarn::test
