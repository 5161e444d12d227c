#pragma once

#include <cstdint>

#include "keel/object.h"

namespace Zentra {

// Modes of IFrame::lockData.
enum LockMode : int32_t {
    kLockForReading = 1,  // the caller reads the samples and changes none; the render's mode
};

// A decoded audio frame, implemented by the host. Its samples are interleaved and already in the
// render's output format.
class KEEL_API IFrame : public Keel::IObject {
public:
    // Returns 0 when the value of the key (see ConfigKey) was stored at value.
    virtual int32_t getValue(int32_t key, void* value) = 0;
    // The frame's own setter; the render never calls it, but the slot is part of the interface.
    virtual int32_t setValue(int32_t key, const void* value) = 0;
    // Returns 0 when *data points at the first sample; it stays valid until unlockData. The
    // render passes kLockForReading and needs only *data; it starts *size at a negative mark, and
    // a frame that stores its byte count there instead is never read beyond that count.
    virtual int32_t lockData(int32_t mode, uint8_t** data, int32_t* size) = 0;
    virtual int32_t unlockData() = 0;

protected:
    ~IFrame() = default;
};

}  // namespace Zentra
