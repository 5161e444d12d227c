/*
 * Builds frames with predictable bytes and answers the render's calls from settings that the test
 * chains on beforehand. Each call runs the test's hook first, then applies any scripted failure,
 * then gives the normal answer. The settings are plain members without a lock, so they belong
 * before the frame is shared with another thread; the counters are atomic and may be read at any
 * time.
 */
#include "support/test_frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zentra/config.h"

namespace quarn::test {

CTestFrame* CTestFrame::create(int32_t samples, int32_t bytesPerFrame, uint8_t seed) {
    return new CTestFrame(samples, bytesPerFrame, seed);
}

CTestFrame* createAlternating(size_t index, int32_t samples, int32_t bytesPerFrame, uint8_t seed) {
    CTestFrame* frame = CTestFrame::create(samples, bytesPerFrame, seed);
    // Returns the same object that create made, so the caller still owns one reference.
    return &frame->withLockedSize(index % 2 == 1 ? LockedSize::LeftAlone : LockedSize::Given);
}

CTestFrame::CTestFrame(int32_t samples, int32_t bytesPerFrame, uint8_t seed) : m_samples(samples) {
    // Widened before multiplying so that the product cannot overflow 32 bits; a zero or negative
    // count gives a frame without bytes, while m_samples keeps the count as given.
    const int64_t size = samples > 0 ? static_cast<int64_t>(samples) * bytesPerFrame : 0;
    m_bytes.resize(static_cast<size_t>(size));
    for (size_t index = 0; index < m_bytes.size(); ++index) {
        // Wraps at 256: seed 250 gives 250 to 255, then 0, 1 and so on.
        m_bytes[index] = static_cast<uint8_t>(seed + index);
    }
}

int32_t CTestFrame::release() {
    // Tested before the reference is dropped, so the hook runs while the frame is still alive.
    if (m_releaseHook && refs() > 1) {
        m_releaseHook();
    }
    return CCountedObject::release();
}

int32_t CTestFrame::getValue(int32_t key, void* value) {
    if (m_hook) {
        m_hook(FrameCall::GetValue, key);
    }
    // Comes before the switch, so a failing sample count key uses up none of the scripted answers.
    if (m_failingKeys.count(key) != 0) {
        return 1;
    }
    switch (key) {
        case Zentra::kKeySampleCount: {
            int32_t samples = m_samples;
            if (!m_countAnswers.empty()) {
                const size_t asked = m_countsAsked.fetch_add(1);
                // fetch_add returns the old count, which is the index of this answer: with answers
                // {480, 0}, the calls get 480, 0, 0 and so on.
                samples = m_countAnswers[std::min(asked, m_countAnswers.size() - 1)];
            }
            // The caller's storage must fit the key's type: four bytes for the count here, eight
            // for the position below.
            std::memcpy(value, &samples, sizeof(samples));
            return 0;
        }
        case Zentra::kKeyPosition:
            std::memcpy(value, &m_timestamp, sizeof(m_timestamp));
            return 0;
        case Zentra::kKeyTimeBase:
            std::memcpy(value, &m_timeBase, sizeof(m_timeBase));
            return 0;
        default:
            return 6;
    }
}

int32_t CTestFrame::setValue(int32_t /*key*/, const void* /*value*/) {
    return 6;
}

int32_t CTestFrame::lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) {
    if (m_hook) {
        m_hook(FrameCall::LockData, 0);
    }
    // Recorded before the failure check and before the size is overwritten, so a failed lock also
    // counts and the test sees what the render passed in.
    m_sizeAtLock.store(*size);
    ++m_locks;
    if (m_failLock) {
        return 1;
    }
    *data = m_bytes.data();
    if (m_lockedSize == LockedSize::Given) {
        *size = static_cast<int32_t>(m_bytes.size());
    }
    return 0;
}

int32_t CTestFrame::unlockData() {
    if (m_hook) {
        m_hook(FrameCall::UnlockData, 0);
    }
    ++m_unlocks;
    return 0;
}

CTestFrame& CTestFrame::onReleaseDo(std::function<void()> hook) {
    m_releaseHook = std::move(hook);
    return *this;
}

CTestFrame& CTestFrame::withTimestamp(int64_t timestamp, Rational timeBase) {
    m_timestamp = timestamp;
    m_timeBase = timeBase;
    return *this;
}

CTestFrame& CTestFrame::failingKey(int32_t key) {
    m_failingKeys.insert(key);
    return *this;
}

CTestFrame& CTestFrame::failingLock() {
    m_failLock = true;
    return *this;
}

CTestFrame& CTestFrame::withLockedSize(LockedSize answer) {
    m_lockedSize = answer;
    return *this;
}

CTestFrame& CTestFrame::sampleCountAnswers(std::vector<int32_t> answers) {
    m_countAnswers = std::move(answers);
    return *this;
}

CTestFrame& CTestFrame::onCallDo(std::function<void(FrameCall, int32_t)> hook) {
    m_hook = std::move(hook);
    return *this;
}

}  // namespace quarn::test
