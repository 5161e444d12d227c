#pragma once

#include <cstdint>

#include "keel/object.h"
#include "rondo/results.h"
#include "zentra/config.h"
#include "zentra/frame.h"

// A time unit of num/den seconds.
struct Rational {
    int32_t num;
    int32_t den;
};
static_assert(sizeof(Rational) == 8);

namespace Rondo {
class IAudioRender;

// A clock in units of its time base.
class KEEL_API ISyncClock : public Keel::IObject {
public:
    virtual int64_t getTime() = 0;
    virtual Rational getTimeBase() = 0;
    virtual bool isRunning() = 0;

protected:
    ~ISyncClock() = default;
};
}  // namespace Rondo

// The host's listener. Results are not used.
class KEEL_API IRenderListener : public Keel::IObject {
public:
    virtual int32_t onOpen(Rondo::IAudioRender* render) = 0;
    virtual int32_t onDataNeeded(Rondo::IAudioRender* render) = 0;
    virtual int32_t onClose(Rondo::IAudioRender* render) = 0;

protected:
    ~IRenderListener() = default;
};

namespace Rondo {

class KEEL_API IRender : public Zentra::IConfigurator {
public:
    virtual int32_t open() = 0;
    virtual int32_t pushFrame(Zentra::IFrame* frame) = 0;
    // Sets the clock, in samples of the output rate.
    virtual int32_t setTime(int64_t time) = 0;
    virtual int32_t setPlaying(bool play) = 0;
    virtual int32_t flush() = 0;
    virtual bool isPlaying() = 0;
    virtual int32_t close() = 0;
    virtual int32_t getConfig(Zentra::IConfig** config) = 0;
    virtual int32_t setClock(ISyncClock* clock) = 0;
    virtual int32_t setListener(IRenderListener* listener) = 0;

protected:
    ~IRender() = default;
};

class KEEL_API IAudioRender : public IRender {
public:
    virtual int32_t setVolume(float volume) = 0;
    virtual float getVolume() = 0;
    virtual int32_t setMute(bool mute) = 0;
    virtual bool getMute() = 0;

protected:
    ~IAudioRender() = default;
};

}  // namespace Rondo
