#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "rondo/render.h"
#include "support/counted_object.h"
#include "zentra/frame.h"

namespace quarn::test {

// The frame's operations that a test can hook.
enum class FrameCall { GetValue, LockData, UnlockData };

// What a frame's lockData does with the size: stores its byte count there, or leaves the value as
// the render passed it, as a host that fills only the data pointer.
enum class LockedSize { Given, LeftAlone };

// A host frame: a sample count, a timestamp and a time base, and samples whose bytes follow a
// pattern (byte i is (seed + i) mod 256), so that a test can tell which bytes were written. Any
// getValue key or lockData can be made to fail, its sample count can change between answers, and
// a hook of the test's can run at the start of each call (to call back into the render, or throw).
class CTestFrame final : public Zentra::IFrame, public CCountedObject<CTestFrame> {
public:
    // A frame with one reference for the caller.
    static CTestFrame* create(int32_t samples, int32_t bytesPerFrame, uint8_t seed = 0);

    int32_t addRef() override { return CCountedObject::addRef(); }
    int32_t release() override;

    int32_t getValue(int32_t key, void* value) override;
    int32_t setValue(int32_t key, const void* value) override;
    int32_t lockData(int32_t mode, uint8_t** data, int32_t* size) override;
    int32_t unlockData() override;

    CTestFrame& withTimestamp(int64_t timestamp, Rational timeBase);
    CTestFrame& failingKey(int32_t key);
    CTestFrame& failingLock();
    CTestFrame& withLockedSize(LockedSize answer);
    // The answers to key 18, one per call, the last one repeated; the bytes stay as created.
    CTestFrame& sampleCountAnswers(std::vector<int32_t> answers);
    // Runs hook(call, key) at the start of getValue (with its key), lockData and unlockData (0).
    CTestFrame& onCallDo(std::function<void(FrameCall, int32_t)> hook);
    // Runs hook() at the start of each release but the last, as a host that returns the frame to
    // a pool under a lock of its own.
    CTestFrame& onReleaseDo(std::function<void()> hook);

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    int32_t locks() const { return m_locks.load(); }
    int32_t unlocks() const { return m_unlocks.load(); }
    // The size as the render passed it to the last lockData.
    int32_t sizeAtLastLock() const { return m_sizeAtLock.load(); }

private:
    friend class CCountedObject<CTestFrame>;
    CTestFrame(int32_t samples, int32_t bytesPerFrame, uint8_t seed);
    ~CTestFrame() = default;

    int32_t m_samples;
    int64_t m_timestamp = 0;
    Rational m_timeBase{1, 1000};
    std::set<int32_t> m_failingKeys;
    bool m_failLock = false;
    LockedSize m_lockedSize = LockedSize::Given;
    std::vector<int32_t> m_countAnswers;
    std::atomic<size_t> m_countsAsked{0};
    std::function<void(FrameCall, int32_t)> m_hook;
    std::function<void()> m_releaseHook;
    std::vector<uint8_t> m_bytes;
    std::atomic<int32_t> m_locks{0};
    std::atomic<int32_t> m_unlocks{0};
    std::atomic<int32_t> m_sizeAtLock{0};
};

// Frames of a run take turns between the two kinds of host: the index-th leaves lockData's size
// alone when index is odd, so that played output covers hosts that fill it and hosts that do not.
CTestFrame* createAlternating(size_t index, int32_t samples, int32_t bytesPerFrame, uint8_t seed);

}  // namespace quarn::test
