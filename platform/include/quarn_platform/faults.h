#pragma once

// Fault injection: any platform call can be made to return a chosen HRESULT, once or until
// cleared. Calls are named "Interface::Method" ("IAudioClient::Initialize",
// "IDirectSoundBuffer::Lock") or by their function name ("CoCreateInstance"). Each platform method
// that returns an HRESULT asks check first and, when it gets anything but S_OK (a success code such
// as S_FALSE can be injected too), returns it at once with
// nothing done and its out-places as the caller left them.

#include <cstdint>

#include "quarn_platform/com.h"
#include "quarn_platform/export.h"

namespace QuarnPlatform::Faults {

enum class Repeat : uint8_t {
    once,    // the next call only
    always,  // every call until cleared
};

QPLATFORM_API void set(const char* call, HRESULT result, Repeat repeat = Repeat::always);
QPLATFORM_API void clear(const char* call);
QPLATFORM_API void clearAll();

// S_OK, or the result injected for call (a once-fault is used up). Any thread.
QPLATFORM_API HRESULT check(const char* call);

// How often check was asked for call since the last clearAll, injected or not.
QPLATFORM_API uint32_t calls(const char* call);

}  // namespace QuarnPlatform::Faults
