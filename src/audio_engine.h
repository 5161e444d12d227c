#pragma once

#include <bit>
#include <cstdint>

#include "keel/object.h"
#include "rondo/results.h"
#include "zentra/config.h"

// The contract between the render and an output engine. One caller, the render, drives an engine:
// the host's threads create it, ask for formats, open, close and set the volume; the playback task
// alone calls getBufferSize, getPadding, write and reset. Engines take no lock and own no thread,
// and report failures by result codes, never by exceptions. All counts are in frames (one sample
// for every channel).

// The PCM format record.
struct AudioFormat {
    int32_t sampleFormat;  // a Zentra::SampleFormat code
    int32_t sampleRate;    // Hz
    int32_t layout;        // channel mask in Windows speaker bits
};

// The sample format codes are the hosts' (zentra/config.h).
using Zentra::kSampleF32;
using Zentra::kSampleS16;
using Zentra::kSampleS32;
using Zentra::kSampleU8;

namespace quarn {

// Number of channels: the set bits among the eleven speaker positions; higher bits do not count.
inline int32_t channelCount(int32_t layout) {
    return std::popcount(static_cast<uint32_t>(layout) & Zentra::kChannelBits);
}

}  // namespace quarn

// Result codes of the engines. The render hands open's and the factories' results to the host, so
// those share the host's numbers (rondo/results.h); the render keeps kEngineDeviceLost to itself.
enum EngineResult : int32_t {
    kEngineOk = Rondo::kOk,
    kEnginePlatformError = Rondo::kPlatformError,  // a platform call failed
    kEngineBadArgument = 2,  // null place for the volume interface, volume outside 0.0..1.0
    kEngineShortList = 3,    // caller's list too short; DirectSound: no room for a write
    kEngineNoRoom = 4,       // WASAPI: no room for a write
    kEngineUnsupported = Rondo::kFormatRefused,  // format not supported or not expressible
    kEngineNotOpen = 10,     // no device stream; isFormatSupported: unknown sample format code
    kEngineDeviceLost = 11,  // write, reopen: the device is gone (see reopen)
};

class IAudioVolume;

class IAudioEngine : public Keel::IObject {
public:
    // Host thread, at initialisation: fills format with the device's preferred format.
    virtual int32_t getDefaultFormat(AudioFormat& format) = 0;
    // Host thread, capability probe: 0 when the device takes the format exactly as it is.
    virtual int32_t isFormatSupported(const AudioFormat& format) = 0;
    // Host thread, from the render's closed state: opens a stream with a device buffer of about
    // bufferMs milliseconds. A non-zero result leaves the engine not open.
    virtual int32_t open(const AudioFormat& format, int64_t bufferMs) = 0;
    // Host thread: stores the engine's own IAudioVolume with a reference for the caller; 2 when
    // volume is null.
    virtual int32_t getAudioVolume(IAudioVolume** volume) = 0;
    // Playback task: frames written and not yet played; 0 when not open or lost. Never fails (a
    // platform failure is logged, but for the one that finds the device gone).
    virtual uint32_t getPadding() = 0;
    // Playback task, for the clock: true with frames set to the frames written and not yet heard
    // as of now, when the device reports the position of the sample being heard; false, leaving
    // frames alone, when it does not (or the query failed), and the render then goes by the
    // padding. Costs at most one device query.
    virtual bool getUnheard(uint32_t& /*frames*/) { return false; }
    // Playback task, for the clock: the frames of silence that the device has taken between
    // written frames since the last call, where it ran past the writes (at a start that takes a
    // whole period when less was written, or when the writes came late): the frames written after
    // them are heard that much later. 0 where the engine cannot tell. No device query.
    virtual uint32_t takeInsertedSilence() { return 0; }
    // Playback task, for the clock: the device's period in frames, the time between its takes
    // from the buffer; 0 where the engine cannot tell. At most one device query.
    virtual uint32_t getDevicePeriod() { return 0; }
    // Playback task: capacity of the device buffer. The free room is this less the padding.
    virtual uint32_t getBufferSize() = 0;
    // Playback task: copies frames frames of the open format, all or nothing. Never beyond the
    // free room: a larger request writes nothing and returns 4 (WASAPI) or 3 (DirectSound).
    // kEngineDeviceLost, writing nothing and logging nothing, once the device is gone
    // (AUDCLNT_E_DEVICE_INVALIDATED; DSERR_BUFFERLOST that Restore cannot mend; DSERR_NODRIVER):
    // from then on the engine is lost, and every write says so without a platform call, until a
    // reopen succeeds or the stream is closed.
    virtual int32_t write(const uint8_t* samples, uint32_t frames) = 0;
    // Playback task, when it pauses: DirectSound stops and rewinds, WASAPI plays out and returns 0.
    // A lost engine has nothing to pause and returns 0.
    virtual int32_t reset() = 0;
    // Host thread, from the render's open state: stops the stream and releases every device
    // object; 10 when there is nothing to close. A later getDefaultFormat, isFormatSupported or
    // open acquires the device again. A lost engine counts as open: 0, and it is lost no more.
    virtual int32_t close() = 0;
    // Playback task, only while lost: lets the lost stream go and opens one on whichever device
    // is the default now, with the format and buffer length of the last open and the stored volume
    // and mute; it starts as open's stream does. 0 when it plays (getBufferSize may give another
    // size), else kEngineDeviceLost while no device takes the stream. Logs nothing; may wait for a
    // device as open does.
    virtual int32_t reopen() = 0;

protected:
    ~IAudioEngine() = default;
};

// Volume and mute of the engine's stream. Any thread, open or not; while no stream is open a call
// succeeds (0), changes nothing and is not remembered. While the device is lost a call succeeds
// and is remembered for the reopened stream.
class IAudioVolume : public Keel::IObject {
public:
    // 2 when volume is above 1.0 or below 0.0.
    virtual int32_t setVolume(float volume) = 0;
    virtual float getVolume() = 0;
    virtual int32_t setMute(bool mute) = 0;
    virtual bool getMute() = 0;

protected:
    ~IAudioVolume() = default;
};

// Factories: 0 with the engine stored at *engine (one reference for the caller), or 1 with
// *engine left as it was.
int32_t createCoreAudEngine(IAudioEngine** engine);
int32_t createDsEngine(IAudioEngine** engine);
