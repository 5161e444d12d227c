#pragma once

#include <cstdint>

#include "rondo/render.h"
#include "zentra/config.h"

// Zentra::IConfigurator and Zentra::IConfig both have listKeys(int32_t*, int32_t*), with
// different keys. Each face implements its own here, as final and with no new virtual function,
// so that the render class declares neither and its own first virtual function keeps the slot
// right after Rondo::IAudioRender's.
namespace quarn {

// The keys that setValue takes: 1, 15, 16; a capacity below 3 is refused with 2.
class CRenderFace : public Rondo::IAudioRender {
public:
    int32_t listKeys(int32_t* keys, int32_t* count) final;

protected:
    ~CRenderFace() = default;
};

// The keys that getValue reads: 1, 15, 16, 18, 5; a capacity below 5 is refused with 2055.
class CConfigFace : public Zentra::IConfig {
public:
    int32_t listKeys(int32_t* keys, int32_t* count) final;

protected:
    ~CConfigFace() = default;
};

}  // namespace quarn
