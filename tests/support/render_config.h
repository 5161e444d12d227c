#pragma once

#include <cstdint>

#include "rondo/render.h"

namespace quarn::test {

// Sets one 32-bit configuration value on the render, as a host sets the PCM format before it
// opens; the render's answer, 0 when it took the value.
inline int32_t setValue(Rondo::IAudioRender& render, int32_t key, int32_t value) {
    Zentra::ConfigValue entry{};
    entry.i32 = value;
    return render.setValue(key, &entry, 1);
}

}  // namespace quarn::test
