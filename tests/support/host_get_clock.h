#pragma once

#include <cstddef>
#include <cstdint>

#include "rondo/render.h"

namespace quarn::test {

// getClock as a host built apart from the library reaches it. The operation that the render class
// adds after Rondo::IAudioRender's takes the next slot of the same table: addRef and release,
// three of Zentra::IConfigurator, ten of Rondo::IRender and four of Rondo::IAudioRender come
// first. The host calls it the way the ABI calls a virtual function, with the object as the first
// argument; a host-declared class with one more pure virtual function would do the same, but
// downcasting to it is undefined behaviour.
inline constexpr size_t kGetClockSlot = 2 + 3 + 10 + 4;

inline int32_t hostGetClock(Rondo::IAudioRender* render, Rondo::ISyncClock** clock) {
    using GetClock = int32_t (*)(Rondo::IAudioRender*, Rondo::ISyncClock**);
    void* const* table = *reinterpret_cast<void* const* const*>(render);
    return reinterpret_cast<GetClock>(table[kGetClockSlot])(render, clock);
}

}  // namespace quarn::test
