/*
 * Stands in for a host's audio frame and answers with the values its creator chose, failures
 * included. getValue copies one configured field per key, while lockData hands out a pointer into
 * a single lazily made mapping that no call ever frees. Successful locks and unlocks are counted
 * atomically, so a test can compare the two while another thread still uses the frame.
 */
#include "reliability/arbitrary_frame.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "zentra/config.h"

namespace quarn::reliability {

namespace {

// The most a frame can carry: INT32_MAX sample frames of eleven 32-bit channels.
constexpr size_t kLargestFrame = size_t{std::numeric_limits<int32_t>::max()} * 11 * 4;

// The static's initialiser runs once even if threads race here, so all callers get the same
// pointer.
uint8_t* silence() {
    static uint8_t* const bytes = [] {
        // INT32_MAX * 11 * 4 is about 94 GB of address space, hence no reserve. Being read-only, a
        // write through the pointer faults.
        void* mapped = mmap(nullptr, kLargestFrame, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) {
            std::perror("arbitrary frame: mapping its silence");
            std::abort();
        }
        return static_cast<uint8_t*>(mapped);
    }();
    return bytes;
}

}  // namespace

int32_t CArbitraryFrame::getValue(int32_t key, void* value) {
    switch (key) {
        case Zentra::kKeySampleCount:
            if (m_values.failSamples) {
                return 1;
            }
            // The caller's pointer is untyped and must have room for the field's own type.
            std::memcpy(value, &m_values.samples, sizeof m_values.samples);
            return 0;
        case Zentra::kKeyPosition:
            if (m_values.failTimestamp) {
                return 1;
            }
            std::memcpy(value, &m_values.timestamp, sizeof m_values.timestamp);
            return 0;
        case Zentra::kKeyTimeBase:
            if (m_values.failTimeBase) {
                return 1;
            }
            std::memcpy(value, &m_values.timeBase, sizeof m_values.timeBase);
            return 0;
        default:
            // An unknown key gives 6, distinct from the 1 of a key told to fail.
            return 6;
    }
}

int32_t CArbitraryFrame::setValue(int32_t /*key*/, const void* /*value*/) {
    return 6;
}

int32_t CArbitraryFrame::lockData(int32_t /*mode*/, uint8_t** data, int32_t* size) {
    // A failing lock returns before the count and leaves both outputs untouched; noData still
    // counts as a lock.
    switch (m_values.lock) {
        case Lock::fails:
            return 1;
        case Lock::noData:
            *data = nullptr;
            *size = 0;
            break;
        case Lock::ok:
            *data = silence();
            *size = std::numeric_limits<int32_t>::max();
            break;
    }
    ++m_locks;
    return 0;
}

int32_t CArbitraryFrame::unlockData() {
    ++m_unlocks;
    return 0;
}

}  // namespace quarn::reliability
