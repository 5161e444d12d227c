#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "audio_engine.h"
#include "support/sync.h"

// A scriptable engine that keeps the engine contract, linked in place of the two real engines:
// it defines createCoreAudEngine and createDsEngine. Its behaviour comes from one process-wide
// script, which a test sets before it creates a render and may change while the render plays.
namespace quarn::test {

enum class EngineOp {
    GetDefaultFormat,
    IsFormatSupported,
    Open,
    GetAudioVolume,
    GetBufferSize,
    GetPadding,
    Write,
    Reset,
    Close,
    Reopen,
    SetVolume,
    SetMute,
};

// One call as the engine received it.
struct EngineCall {
    EngineOp op;
    AudioFormat format{};  // IsFormatSupported, Open
    int64_t bufferMs = 0;  // Open
    uint32_t frames = 0;   // Write
    std::vector<uint8_t>
        bytes{};          // Write: the bytes written, frames x the open format's frame size
    float volume = 0.0f;  // SetVolume
    bool mute = false;    // SetMute
    int32_t result = 0;
};

// Which factory made an engine.
enum class EngineKind { CoreAudio, DirectSound };

// The device model: a buffer of bufferSize frames whose padding grows by what is written and
// falls only when the test plays frames out (play). Scripted paddings, when given, are answered
// first, one per getPadding. A device that the test loses (loseDevice) keeps the contract of a
// lost engine: no padding, every write kEngineDeviceLost, until a reopen succeeds (it answers
// setReopenResult's result) or the stream is closed; a reopened stream starts empty.
class CEngineScript {
public:
    static CEngineScript& instance();

    // Back to the defaults: both factories succeed, 16-bit stereo at 44100 Hz, every format
    // taken, a buffer of 4410 frames with nothing in it, every call succeeds.
    void reset();

    void setFactoryResults(int32_t coreAudio, int32_t directSound);
    void setDefaultFormat(AudioFormat format, int32_t result = 0);
    // The answer of isFormatSupported; the default takes every format.
    void setSupported(std::function<bool(const AudioFormat&)> supported);
    void setAudioVolumeResult(int32_t result);
    void setOpenResult(int32_t result);
    void setCloseResult(int32_t result);
    void setWriteResult(int32_t result);
    void setResetResult(int32_t result);
    void loseDevice();
    bool deviceLost() const;
    void setReopenResult(int32_t result);
    void setBufferSize(uint32_t frames);
    void setPadding(uint32_t frames);
    void scriptPaddings(std::vector<uint32_t> paddings);
    // The device plays frames out of its buffer.
    void play(uint32_t frames);
    // Runs on the calling thread after every recorded call, outside the script's lock.
    void onCall(std::function<void(const EngineCall&)> hook);

    std::vector<EngineCall> calls() const;
    std::vector<EngineCall> calls(EngineOp op) const;
    int32_t count(EngineOp op) const;
    // Until condition holds on the calls so far (false when the watchdog ran out).
    bool waitUntil(const std::function<bool(const std::vector<EngineCall>&)>& condition);

    int32_t liveEngines() const;
    EngineKind lastKind() const;

    // Used by the engine.
    int32_t factory(EngineKind kind, IAudioEngine** engine);
    void engineGone();
    int32_t defaultFormat(AudioFormat& format);
    int32_t isSupported(const AudioFormat& format);
    int32_t open(const AudioFormat& format, int64_t bufferMs);
    int32_t audioVolumeResult();
    uint32_t bufferSize();
    uint32_t padding();
    int32_t write(const uint8_t* samples, uint32_t frames);
    int32_t engineReset();
    int32_t close();
    int32_t reopen();
    int32_t setVolume(float volume);
    int32_t setMute(bool mute);

private:
    CEngineScript() { reset(); }
    void record(EngineCall call);

    mutable std::mutex m_guard;
    int32_t m_coreAudioResult = 0;
    int32_t m_directSoundResult = 0;
    AudioFormat m_defaultFormat{};
    int32_t m_defaultResult = 0;
    std::function<bool(const AudioFormat&)> m_supported;
    int32_t m_audioVolumeResult = 0;
    int32_t m_openResult = 0;
    int32_t m_closeResult = 0;
    int32_t m_writeResult = 0;
    int32_t m_resetResult = 0;
    bool m_lost = false;
    int32_t m_reopenResult = 0;
    uint32_t m_bufferSize = 0;
    uint32_t m_padding = 0;
    std::deque<uint32_t> m_scriptedPaddings;
    int32_t m_openFrameBytes = 0;
    std::function<void(const EngineCall&)> m_hook;
    std::vector<EngineCall> m_calls;
    int32_t m_liveEngines = 0;
    EngineKind m_lastKind = EngineKind::CoreAudio;
    CWaiter m_changed;
};

}  // namespace quarn::test
