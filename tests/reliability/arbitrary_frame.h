#pragma once

#include <atomic>
#include <cstdint>

#include "rondo/render.h"
#include "support/counted_object.h"
#include "zentra/frame.h"

namespace quarn::reliability {

// A host frame that reports whatever it is told: any sample count (negative, huge), timestamp
// and time base ({0, 0}, {-1, INT_MIN}, ...), keys that fail, a lockData that fails or hands out
// no data. Its samples are silence, as many as the largest count claims: a read-only zero mapping
// that costs nothing until read, shared by every frame.
class CArbitraryFrame final : public Zentra::IFrame,
                              public quarn::test::CCountedObject<CArbitraryFrame> {
public:
    enum class Lock : uint8_t { ok, fails, noData };

    struct Values {
        int32_t samples = 0;
        int64_t timestamp = 0;
        Rational timeBase{1, 1000};
        bool failSamples = false;
        bool failTimestamp = false;
        bool failTimeBase = false;
        Lock lock = Lock::ok;
    };

    // A frame with one reference for the caller.
    static CArbitraryFrame* create(const Values& values) { return new CArbitraryFrame(values); }

    int32_t addRef() override { return CCountedObject::addRef(); }
    int32_t release() override { return CCountedObject::release(); }

    int32_t getValue(int32_t key, void* value) override;
    int32_t setValue(int32_t key, const void* value) override;
    int32_t lockData(int32_t mode, uint8_t** data, int32_t* size) override;
    int32_t unlockData() override;

    // lockData calls that succeeded, and unlockData calls: they match once the render let go.
    int32_t locks() const { return m_locks.load(); }
    int32_t unlocks() const { return m_unlocks.load(); }

private:
    friend class quarn::test::CCountedObject<CArbitraryFrame>;
    explicit CArbitraryFrame(const Values& values) : m_values(values) {}
    ~CArbitraryFrame() = default;

    const Values m_values;
    std::atomic<int32_t> m_locks{0};
    std::atomic<int32_t> m_unlocks{0};
};

}  // namespace quarn::reliability
