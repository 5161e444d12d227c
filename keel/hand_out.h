#pragma once

#include <new>
#include <utility>

#include "keel/results.h"

namespace Keel {

// Builds an Impl and stores it, with the one reference of a new object, at place. The place is
// left as it was on failure.
template <typename Impl, typename Interface, typename... Args>
int32_t handOut(Interface** place, Args&&... args) {
    if (place == nullptr) {
        return kBadArgument;
    }
    Impl* object = new (std::nothrow) Impl(std::forward<Args>(args)...);
    if (object == nullptr) {
        return kNoResources;
    }
    *place = object;
    return kOk;
}

}  // namespace Keel
