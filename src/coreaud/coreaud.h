#pragma once

#include <atomic>
#include <cstdint>

#include "audio_engine.h"
#include "audio_platform.h"
#include "coreaud/position_line.h"
#include "engine_base.h"

// The preferred output engine: one shared-mode stream on the default render endpoint of Core
// Audio, whose volume and mute are those of its audio session. It keeps no buffer of its own:
// write copies straight into the device buffer, and padding and buffer size are the platform's
// figures, in frames.
//
// Like every engine it takes no lock and owns no thread: the host's threads create, probe, open,
// close and set the volume, the playback task alone calls getPadding, getBufferSize, write and
// reset, and the render's states keep the two apart.
class CCoreAudEngine : public CAudioEngineBase {
public:
    // Initialises COM for the calling thread; the destructor balances a call that succeeded.
    CCoreAudEngine();

    // IAudioEngine
    int32_t getDefaultFormat(AudioFormat& format) override;
    int32_t isFormatSupported(const AudioFormat& format) override;
    int32_t open(const AudioFormat& format, int64_t bufferMs) override;
    uint32_t getPadding() override;
    // From the stream's IAudioClock, carried on to now by the performance counter, on the line
    // that its readings place (see CPositionLine).
    bool getUnheard(uint32_t& frames) override;
    // IAudioClient's default device period.
    uint32_t getDevicePeriod() override;
    uint32_t getBufferSize() override;
    int32_t write(const uint8_t* samples, uint32_t frames) override;
    int32_t reset() override;
    int32_t close() override;
    int32_t reopen() override;

    // Direct access to the device buffer, which the render does not use: 10 when not open, 1 when
    // the platform refuses, else 0 with *data pointing at room for frames frames.
    virtual int32_t getBuffer(uint32_t frames, uint8_t** data);
    virtual int32_t releaseBuffer(uint32_t frames);

    // IAudioVolume
    int32_t setVolume(float volume) override;
    float getVolume() override;
    int32_t setMute(bool mute) override;
    bool getMute() override;

    // Drops every platform object held, then makes an audio client on the default render
    // endpoint: 0, or 1, logged unless quiet. Run by createCoreAudEngine, and by getDefaultFormat,
    // isFormatSupported and open whenever there is no audio client (after close).
    int32_t activateDevice(bool quiet = false);

protected:
    // Releases whatever platform objects are still held (a render that drops an open engine must
    // not leave its stream on the device), then undoes the constructor's CoInitialize.
    ~CCoreAudEngine() override;

private:
    void releaseDevice();
    // Takes the new stream's IAudioClock and its frequency, when it has them.
    void openStreamClock();
    // activateDevice when there is no audio client; 0 when there is one.
    int32_t ensureDevice();
    // open's work on the audio client held, its failures logged unless quiet.
    int32_t startStream(const AudioFormat& format, int64_t bufferMs, bool quiet);
    // True, the engine now lost, when hr says that the device is gone.
    bool foundLost(HRESULT hr);

    const bool m_comInitialised;                    // the constructor's CoInitialize succeeded
    IAudioClient* m_audioClient = nullptr;          // from activation until close
    IAudioRenderClient* m_renderClient = nullptr;   // while open
    ISimpleAudioVolume* m_sessionVolume = nullptr;  // while open
    IAudioClock* m_streamClock = nullptr;           // while open, when the stream has one
    UINT64 m_clockFrequency = 0;                    // the stream clock's units a second
    CPositionLine m_positionLine;                   // of the open stream's clock
    uint64_t m_framesWritten = 0;                   // into the open stream
    float m_volume = 1.0f;                          // last volume applied with success
    bool m_muted = false;                           // last mute state applied with success
    WAVEFORMATEXTENSIBLE m_waveFormat{};  // of the open stream; its nBlockAlign sizes writes
    // What the last open asked for, for a reopen.
    AudioFormat m_openFormat{};
    int64_t m_openBufferMs = 0;
    // The open stream's device is gone (see IAudioEngine::write). Found by the playback task, read
    // by the host's volume calls too.
    std::atomic<bool> m_lost{false};
};
