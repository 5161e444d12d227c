#pragma once

#include <cstdint>

#include "rondo/render.h"

// The operation that the render class adds after Rondo::IAudioRender's, as a host built apart
// from the library declares it: the next slot of the same table. Not in an unnamed namespace, so
// that g++ does not take a call of it for a call of nothing.
namespace quarn::reliability::host {

class IQuarnRender : public Rondo::IAudioRender {
public:
    virtual int32_t getClock(Rondo::ISyncClock** clock) = 0;

protected:
    ~IQuarnRender() = default;
};

// getClock by its slot. The render's type is not IQuarnRender, only laid out like it, which the
// sanitizer's type check would report: the check is off here, where that is the point.
__attribute__((no_sanitize("vptr"))) inline int32_t getClock(Rondo::IAudioRender* render,
                                                             Rondo::ISyncClock** clock) {
    return static_cast<IQuarnRender*>(render)->getClock(clock);
}

}  // namespace quarn::reliability::host
