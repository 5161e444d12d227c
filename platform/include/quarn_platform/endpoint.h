#pragma once

// The audio endpoint that every platform stream plays on: a simulated device with a clock, a
// device period and a back end that receives what was played.
//
// How it plays. The endpoint owns no thread. Whoever asks it something that depends on time (a
// padding or position query, a truth query, a start or stop) first makes it catch up with its
// clock: period by period, each started stream gives one period of frames, which the endpoint
// scales by the stream's gain and hands to the back end. A stream that has less than a period
// plays what it has plus silence, and that period counts as a glitch (silence before a stream's
// first frame is lead-in and counts as none). Each stream has its own period grid, which begins
// when it is started; the first period is taken at the start itself. With a period of 0 (an
// ideal device) a catch-up takes exactly the frames that the time since the start is worth.
//
// The padding. A platform stream adds to what it holds the frames that the device took from it
// and has not played yet (Stream::unheardInDevice, set at each catch-up), unless the description
// asks for a padding in whole periods; the stream's buffer bounds the two together.
//
// A device that paces itself. An endpoint made with a DeviceDriver (the sound server) takes no
// periods on its clock: the driver's device asks for frames when it has played some, and the
// driver pulls them from the stream from its own thread, under the endpoint's mutex; a catch-up
// only asks the driver how much the device still holds.
//
// Attaching a new kind of stream. Derive from Stream, give it its format record, and implement
// pull: the endpoint calls it with its mutex held, once per period while the stream is started,
// and the stream copies up to that many frames of its own and says how many it had. A shared-mode
// Core Audio stream pulls from its FIFO and runs short when it is empty; a looping ring never runs
// short: it copies from its play cursor, wraps, and moves the cursor on. Override gain for a stream
// whose volume applies on the device (a session volume, an attenuation in hundredths of a dB
// converted to a linear factor). Then:
//
//     auto stream = std::make_shared<MyStream>(formatBytes);
//     StreamId id = endpoint->attach(stream);  // stopped
//     endpoint->start(id);                     // playing from now on
//     {
//         Endpoint::Guard guard = endpoint->catchUp();  // caught up, mutex held
//         ... read or change the stream's own state (cursor, queued frames) ...
//     }
//     endpoint->stop(id);
//     endpoint->detach(id);  // the back end closes what it wrote for the stream
//
// The stream's own state is shared between its platform object and pull, so the platform object
// touches it only under a Guard. While a Guard is held, call no other Endpoint operation from the
// same thread (the mutex is not re-entrant), and pull, gain and setMixerVolume never call the
// endpoint.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn_platform/export.h"
#include "quarn_platform/format_records.h"
#include "quarn_platform/wave_format.h"

namespace QuarnPlatform {

using namespace std::chrono_literals;

// A format that the device takes in shared mode. A plain record matches with the usual mask of
// its channel count (see FormatInfo); the container and valid bits must both equal bits.
struct SharedFormat {
    SampleType type;
    WORD bits;
    DWORD rate;
    DWORD channelMask;
};

// What the device is. Tests build one in code; people pick one through the setting (see
// defaultEndpoint).
struct DeviceDescription {
    std::string name = "null";
    // The shared-mode mix format: the bytes of any WAVEFORMATEX, plain or extensible. Always
    // taken in shared mode.
    std::vector<uint8_t> mixFormat;
    // The other formats that shared mode takes exactly.
    std::vector<SharedFormat> sharedFormats;
    // The answer to a format that shared mode does not take: S_FALSE with a copy of this record as
    // the nearest match; when empty, AUDCLNT_E_UNSUPPORTED_FORMAT and no match.
    std::vector<uint8_t> nearestMatch;
    // Device period; 0 is an ideal device that consumes continuously.
    std::chrono::nanoseconds period = 10ms;
    // How the padding that platform streams report moves. False: it counts every frame not yet
    // heard, the part of the current period that the device took but has not played included, so
    // that position less padding is the sample being heard. True: only what the stream itself
    // still holds, so that it falls in whole periods as a hardware device's does.
    bool paddingInPeriods = false;

    // Core Audio cannot be had: no device enumerator (CoCreateInstance fails), or an enumerator
    // without a default render endpoint (GetDefaultAudioEndpoint fails).
    bool hasEnumerator = true;
    bool hasDefaultEndpoint = true;

    // The DirectSound side of the same device.
    bool hasDirectSound = true;  // false: DirectSoundCreate8 fails
    bool primary16Bit = true;    // DSCAPS_PRIMARY16BIT
    bool primary8Bit = true;     // DSCAPS_PRIMARY8BIT
    DWORD minSecondaryRate = 100;
    DWORD maxSecondaryRate = 200000;
    DWORD speakerConfig = 4;  // the value GetSpeakerConfig reports; 4 is stereo
};

// The device that an endpoint has when nothing else is chosen: "null", a 32-bit float 48000 Hz
// stereo extensible mix format; shared mode takes 8, 16 and 32-bit PCM and 32-bit float at
// 11025, 22050, 44100, 48000 and 96000 Hz with the channel masks 4, 3, 11, 259, 7, 15, 263, 271,
// 1539, 51, 1543, 1551, 55 and 63; no nearest match; a period of 10 ms; DirectSound with 8 and
// 16-bit primary buffers, secondary rates 100 to 200000 Hz, stereo speakers.
QPLATFORM_API DeviceDescription defaultDeviceDescription();

using StreamId = uint32_t;

// One stream of frames that the endpoint plays. See the header comment for how to attach a kind.
class QPLATFORM_API Stream {
public:
    // format: the bytes of the stream's wave format record, which must describe a valid format
    // (describeFormat); the endpoint plays and reports in it.
    explicit Stream(std::vector<uint8_t> format);
    virtual ~Stream();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const std::vector<uint8_t>& formatRecord() const { return m_record; }
    const FormatInfo& format() const { return m_format; }

    // Endpoint mutex held, once per period while started: copies up to frames frames to out and
    // returns how many it copied. The endpoint fills the rest with silence.
    virtual uint32_t pull(uint8_t* out, uint32_t frames) = 0;

    // Endpoint mutex held, in place of pull for a back end that hears no bytes: takes up to
    // frames frames as pull would, without copying them, and sets supplied to how many. False
    // (nothing taken) for a kind that must be pulled to know what it supplied.
    virtual bool skip(uint32_t /*frames*/, uint32_t& /*supplied*/) { return false; }

    // Endpoint mutex held: how many frames pull can copy that were written for playing, without
    // silence or stale bytes; a device that paces itself takes no more than these while there
    // are any. By default all that pull is asked for.
    virtual uint32_t framesReady() const { return UINT32_MAX; }

    // The frames that the stream's own buffer holds (a shared-mode buffer, a secondary ring): a
    // device that paces itself takes its share and request size from it. 0 when it has none.
    virtual uint32_t bufferFrames() const { return 0; }

    // Endpoint mutex held: the linear factor applied to what the stream plays, 0 when muted. At
    // exactly 1 the bytes pass unchanged.
    virtual float gain() const { return 1.0f; }

    // Endpoint mutex held: what a user's volume mixer does to the stream's session. False for a
    // kind that has no session.
    virtual bool setMixerVolume(float level, int32_t muted);

    // Endpoint mutex held: frames the stream supplied that the device took but has not played
    // yet, as of the last catch-up (always 0 on a device whose padding falls in whole periods).
    // A stream adds them to its padding.
    uint32_t unheardInDevice() const { return m_unheardInDevice; }
    void setUnheardInDevice(uint32_t frames) { m_unheardInDevice = frames; }

    // Endpoint mutex held: the same frames to a fraction of a frame, whatever the padding's mode,
    // as of the last catch-up: what the device's own position of the sample being heard (Core
    // Audio's IAudioClock) leaves out. A device that paces itself gives unheardInDevice here,
    // unless its driver sets a finer figure in refresh.
    double unplayedInDevice() const { return m_unplayedInDevice; }
    void setUnplayedInDevice(double frames) { m_unplayedInDevice = frames; }

private:
    std::vector<uint8_t> m_record;
    FormatInfo m_format;
    uint32_t m_unheardInDevice = 0;
    double m_unplayedInDevice = 0.0;
};

// Receives what the endpoint played, with the endpoint's mutex held.
class QPLATFORM_API BackEnd {
public:
    virtual ~BackEnd();
    virtual void streamAttached(StreamId id, const Stream& stream);
    // bytes: whole frames in the stream's own format, after gain, that the stream supplied.
    virtual void play(StreamId id, const uint8_t* bytes, size_t size) = 0;
    // The silence the device played where the stream had nothing (lead-in and glitches), right
    // after the period's frames of play; by default played like them.
    virtual void playSilence(StreamId id, const uint8_t* bytes, size_t size);
    virtual void streamDetached(StreamId id);
    // False for one that does nothing with what it is given: the endpoint then skips the
    // streams' bytes instead of copying them out, and calls neither play nor playSilence.
    virtual bool hearsBytes() const { return true; }
    // True once something it was given could not be kept (a file that cannot be written, a full
    // disk); it has said so on standard error. Any thread may ask.
    virtual bool failed() const { return false; }
};

// Discards what it is given.
QPLATFORM_API std::shared_ptr<BackEnd> makeNullBackEnd();

// Writes what each stream played, in the stream's own format, to a WAV file: the first stream to
// path, later ones to path with "-2", "-3", ... before its extension. The header carries the
// stream's record (a 16-byte plain PCM header, or the plain float or extensible record whole);
// the sizes in it are patched when the stream is detached or the back end destroyed. A file
// that cannot be opened is reported once on standard error (unless sayFailures is false, for a
// host that asks failed() and says it in its own words) and its stream discarded.
QPLATFORM_API std::shared_ptr<BackEnd> makeWavBackEnd(std::string path, bool sayFailures = true);

// Keeps what each stream played in memory, byte for byte, for tests. Safe to read from any
// thread while the endpoint plays.
class QPLATFORM_API CaptureBackEnd : public BackEnd {
public:
    CaptureBackEnd();
    ~CaptureBackEnd() override;

    void streamAttached(StreamId id, const Stream& stream) override;
    void play(StreamId id, const uint8_t* bytes, size_t size) override;
    void playSilence(StreamId id, const uint8_t* bytes, size_t size) override;

    // Ids of the streams seen, in the order they were attached.
    std::vector<StreamId> streams() const;
    // Everything the device played for the stream, silence included.
    std::vector<uint8_t> captured(StreamId id) const;
    // Only what the stream supplied, without the device's silence.
    std::vector<uint8_t> supplied(StreamId id) const;
    std::vector<uint8_t> formatRecord(StreamId id) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

enum class ClockMode : uint8_t {
    realTime,  // std::chrono::steady_clock since the endpoint was made
    manual,    // stands still until advance
};

// What the endpoint knows about one stream, as of the last catch-up.
struct StreamTruth {
    bool attached = false;  // false: no such stream (any more); the other fields are 0
    bool started = false;
    // The device frame being played now, continuous: frames of the periods taken before the
    // current one plus the elapsed fraction of the current one, over every run of the stream.
    double position = 0.0;
    uint64_t framesPlayed = 0;  // frames the stream supplied and the device took
    uint64_t silentFrames = 0;  // frames of silence the device added
    uint64_t glitches = 0;      // periods that ran short after the first frame
    // Of the silent frames, those played before the stream's first frame: position less these is
    // the position within what the stream supplied, while no glitch has happened.
    uint64_t leadInFrames = 0;
    // The frame being played now within what the stream supplied, glitches or not: the frames it
    // supplied less those the device has yet to play (Stream::unplayedInDevice). From a device
    // that paces itself, its driver's figure (the sound server's position of the frame heard,
    // from a fresh timing), or else its position less the lead-in.
    double heardFrames = 0.0;
};

// A device that paces its streams itself (a sound server) instead of the endpoint's clock. It
// may run a thread of its own, guarded by its own (recursive) lock: that thread takes the device
// lock first and the endpoint's mutex inside it, and the endpoint does the same, so the two
// never cross.
class QPLATFORM_API DeviceDriver {
public:
    virtual ~DeviceDriver();

    // The endpoint's mutex, given once, before any other call: the device's thread holds it
    // while it touches a stream.
    virtual void bind(std::mutex& endpointMutex) = 0;
    virtual void lockDevice() = 0;
    virtual void unlockDevice() = 0;

    // Device lock held, endpoint mutex not: makes the device's side of a new stream (stopped);
    // false when the device refuses it or is gone. May wait for the device, never unboundedly.
    virtual bool open(StreamId id, std::shared_ptr<Stream> stream) = 0;
    // Device lock held, endpoint mutex not.
    virtual void close(StreamId id) = 0;
    // Both held. Stopping drops what the device took and has not played.
    virtual void start(StreamId id) = 0;
    virtual void stop(StreamId id) = 0;
    // Both held: hands the stream what it holds, as far as the device asks for it now.
    virtual void feed(StreamId id) = 0;
    // Both held (every catch-up takes the device lock first): sets the stream's unheardInDevice
    // for the present time, and may set its unplayedInDevice, which is unheardInDevice otherwise.
    virtual void refresh(StreamId id) = 0;
    // Device lock held, endpoint mutex not: what the device itself says of the stream now.
    virtual StreamTruth truth(StreamId id) = 0;
    // Device lock held, endpoint mutex not: the glitches that truth reports, without asking the
    // device anything (a sound server's truth is a round trip to it).
    virtual uint64_t glitches(StreamId id) = 0;
    // False once the device is gone (a server that died or closed the connection).
    virtual bool alive() const = 0;
};

class QPLATFORM_API Endpoint {
public:
    // The endpoint's mutex, held; see the header comment.
    using Guard = std::unique_lock<std::mutex>;

    static std::shared_ptr<Endpoint> create(DeviceDescription description, ClockMode clock,
                                            std::shared_ptr<BackEnd> backEnd);
    // An endpoint whose streams the driver's device paces; its clock is real time.
    static std::shared_ptr<Endpoint> create(DeviceDescription description,
                                            std::shared_ptr<DeviceDriver> driver);
    ~Endpoint();

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    const DeviceDescription& description() const;
    ClockMode clockMode() const;

    // The endpoint's time since it was made.
    std::chrono::nanoseconds now() const;
    // Manual clock: moves the time on and catches up. False, doing nothing, on a real-time clock
    // or for a negative step.
    bool advance(std::chrono::nanoseconds step);

    // Streams start out stopped. Detaching catches up first and then tells the back end; the
    // endpoint drops its reference. attach returns 0 when a device that paces its streams
    // refuses the stream (lost tells whether it is gone).
    StreamId attach(std::shared_ptr<Stream> stream);
    void detach(StreamId id);
    // Catch up, then start or stop the stream at the present time; starting a started stream or
    // stopping a stopped one changes nothing. Stopping drops the rest of the current period.
    void start(StreamId id);
    void stop(StreamId id);

    // Hands a started stream's new frames to a device that paces its streams (nothing to do on
    // a simulated device, which takes them on its clock).
    void feed(StreamId id);
    // True once the device is gone: platform calls then report a lost device. Safe under a Guard.
    bool lost() const;

    // Locks and catches up with the clock.
    Guard catchUp();
    // Locks without catching up.
    Guard lock();

    // Catches up and reports.
    StreamTruth truth(StreamId id);
    // The glitches that truth reports, alone: a device that paces its streams is asked nothing,
    // so that a caller may look often (a player's status line).
    uint64_t glitches(StreamId id);
    // Ids of the attached streams, in the order attached.
    std::vector<StreamId> streams();
    // Catches up, then applies a user's mixer setting to the stream; false when the stream is not
    // attached or has no session.
    bool setMixerVolume(StreamId id, float level, int32_t muted);

private:
    struct State;
    explicit Endpoint(std::unique_ptr<State> state);
    void catchUpLocked();
    std::unique_ptr<State> m_state;
};

// The setting that chooses the default endpoint, read from the environment the first time the
// platform needs a default endpoint and none is installed. A list of words separated by commas:
//   pulse         the sound server's default sink (see makeServerEndpoint); when no server
//                 answers, a device without Core Audio endpoint or DirectSound
//   pulse:<sink>  the server's sink of that name
//   null          the real-time null endpoint
//   wav:<path>    real time, every stream written to the WAV file <path>
//   ideal         a period of 0 instead of 10 ms
//   period:<ms>   another device period, in whole milliseconds
//   periodsteps   a padding that falls in whole periods (see DeviceDescription::paddingInPeriods)
//   nocoreaudio   no device enumerator: Core Audio cannot be had (DirectSound fall-back)
//   noendpoint    an enumerator without a default render endpoint
//   nodirectsound DirectSound cannot be had
// for example "wav:/tmp/tone.wav" or "nocoreaudio,wav:out.wav". An unknown word is reported on
// standard error and ignored. With none of pulse, null, wav, ideal, period or periodsteps (no
// setting at all, say) the endpoint is the sound server when one answers within a second, the
// real-time null endpoint otherwise; the last three words apply to either.
inline constexpr const char* kEndpointSetting = "QUARN_ENDPOINT";

// Builds the endpoint that a setting describes; null or empty gives the plain default. Standard
// error hears which device it is when verbose (see setEndpointVerbose), and always when an asked
// for server is not there.
QPLATFORM_API std::shared_ptr<Endpoint> makeEndpointFromSetting(const char* setting);
// The simulated device that the setting describes, playing into backEnd instead of the one the
// setting names (a wav: word is left unused), for a host that keeps the back end to ask it
// whether everything was written. Only a setting that names the sound server (pulse) gives the
// server, which plays into none: backEnd is then left unused.
QPLATFORM_API std::shared_ptr<Endpoint> makeEndpointFromSetting(const char* setting,
                                                                std::shared_ptr<BackEnd> backEnd);

// True when every word of setting is one; else false, with the others (comma-separated) in
// unknownWords. Makes nothing.
QPLATFORM_API bool checkEndpointSetting(const char* setting, std::string& unknownWords);

// Whether making an endpoint from the setting says on standard error which device it got.
QPLATFORM_API void setEndpointVerbose(bool verbose);

// The endpoint that platform objects made from now on play on: the installed one, or else the one
// that the setting describes (made once and kept).
QPLATFORM_API std::shared_ptr<Endpoint> defaultEndpoint();

// Installs endpoint as the default for platform objects made from now on (objects already made
// keep theirs); null goes back to the setting.
QPLATFORM_API void installDefaultEndpoint(std::shared_ptr<Endpoint> endpoint);

}  // namespace QuarnPlatform
