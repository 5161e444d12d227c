#pragma once

#include <cstdint>

#include "audio_engine.h"
#include "keel/object.h"
#include "util.h"

// What both engines share: one reference count for their two faces, the volume face handed out
// by getAudioVolume, and the list of the sample formats they play.
class CAudioEngineBase : public IAudioEngine, public IAudioVolume, public Keel::CObject {
public:
    int32_t addRef() override { return Keel::CObject::addRef(); }
    int32_t release() override { return Keel::CObject::release(); }

    // The engine's own second face: a reference to it keeps the engine alive.
    int32_t getAudioVolume(IAudioVolume** volume) final {
        if (volume == nullptr) {
            return kEngineBadArgument;
        }
        addRef();
        *volume = this;
        return kEngineOk;
    }

    // Lists 2049, 2050, 2051, 2048 through codes and *count (capacity in, length out); a null
    // codes asks for the length only; 3 when the capacity is below 4.
    virtual int32_t getSampleFormats(int32_t* codes, uint32_t* count) {
        return quarn::listSampleFormats(codes, count);
    }

protected:
    CAudioEngineBase() = default;
    ~CAudioEngineBase() override = default;
};
