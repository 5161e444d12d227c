#pragma once

// Core Audio under its Windows names: the device enumerator, the device, the audio client of a
// shared-mode stream, its render client and the session volume, with the calls, records and
// codes the WASAPI engine uses. Every object plays on the platform's default endpoint as of the
// CoCreateInstance that made its enumerator (see endpoint.h).

#include <cstdint>

#include "quarn_platform/com.h"
#include "quarn_platform/export.h"
#include "quarn_platform/wave_format.h"

enum EDataFlow : int32_t { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : int32_t { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE : int32_t { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

struct PROPVARIANT;  // activation parameters; only null is taken

// ReleaseBuffer flags: the frames are to be played as silence.
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = static_cast<HRESULT>(0x88890005u);
constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = static_cast<HRESULT>(0x88890006u);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009u);
constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = static_cast<HRESULT>(0x8889000Eu);
constexpr HRESULT AUDCLNT_E_BUFFER_SIZE_ERROR = static_cast<HRESULT>(0x88890016u);

// Our own class and interface identifiers.
constexpr CLSID CLSID_MMDeviceEnumerator = {
    0x3b6e90a1, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};
constexpr IID IID_IMMDeviceEnumerator = {
    0x3b6e90a2, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};
constexpr IID IID_IMMDevice = {
    0x3b6e90a3, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};
constexpr IID IID_IAudioClient = {
    0x3b6e90a4, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};
constexpr IID IID_IAudioRenderClient = {
    0x3b6e90a5, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};
constexpr IID IID_ISimpleAudioVolume = {
    0x3b6e90a6, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};
constexpr IID IID_IAudioClock = {
    0x3b6e90a7, 0x58c1, 0x4d2f, {0x8e, 0x77, 0x0c, 0x1d, 0x2a, 0x4b, 0x5f, 0x60}};

class QPLATFORM_API IMMDevice : public IUnknown {
public:
    // Makes the interface iid (IAudioClient only) on the device; activationParams must be null.
    virtual HRESULT Activate(REFIID iid, DWORD context, PROPVARIANT* activationParams,
                             void** object) = 0;

protected:
    ~IMMDevice() = default;
};

class QPLATFORM_API IMMDeviceEnumerator : public IUnknown {
public:
    // eRender only; E_NOTFOUND when the endpoint has no default render device.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

// One stream in shared mode. Before Initialize only IsFormatSupported and GetMixFormat work; the
// others return AUDCLNT_E_NOT_INITIALIZED.
class QPLATFORM_API IAudioClient : public IUnknown {
public:
    // Shared mode only, stream flags 0, periodicity 0; the buffer holds at least bufferDuration
    // (100 ns units) of frames and at least two device periods. The format is copied.
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags,
                               REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                               const WAVEFORMATEX* format, LPCGUID sessionGuid) = 0;
    virtual HRESULT GetBufferSize(UINT32* frames) = 0;
    // Frames written and not yet taken by the device.
    virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
    // S_OK; S_FALSE with a nearest match (freed with CoTaskMemFree) in *closest; or
    // AUDCLNT_E_UNSUPPORTED_FORMAT with *closest null.
    virtual HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                      WAVEFORMATEX** closest) = 0;
    // The device's mix format, allocated with CoTaskMemAlloc for the caller to free.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
    // The device's period (100 ns units), the time between its takes from the buffer; either
    // place may be null.
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod,
                                    REFERENCE_TIME* minimumPeriod) = 0;
    virtual HRESULT Start() = 0;
    // S_FALSE when the stream was not running.
    virtual HRESULT Stop() = 0;
    // IAudioRenderClient, ISimpleAudioVolume or IAudioClock of the stream.
    virtual HRESULT GetService(REFIID iid, void** object) = 0;

protected:
    ~IAudioClient() = default;
};

class QPLATFORM_API IAudioRenderClient : public IUnknown {
public:
    // Room for frames frames, contiguous, until ReleaseBuffer; AUDCLNT_E_BUFFER_TOO_LARGE when the
    // free room is smaller, AUDCLNT_E_OUT_OF_ORDER while a buffer is out.
    virtual HRESULT GetBuffer(UINT32 frames, BYTE** data) = 0;
    // Queues the first frames frames of the buffer out (0 queues none); flags 0 or
    // AUDCLNT_BUFFERFLAGS_SILENT.
    virtual HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) = 0;

protected:
    ~IAudioRenderClient() = default;
};

// The stream's own position: the sample being heard, counted from the stream's first frame in
// units of GetFrequency a second (here bytes of the stream's format), without the silence the
// device played where the stream had nothing. GetPosition also gives the performance counter's
// time of that position, in 100 ns units (see performance_counter.h), so that a caller can carry
// it on to the moment it uses it.
class QPLATFORM_API IAudioClock : public IUnknown {
public:
    virtual HRESULT GetFrequency(UINT64* frequency) = 0;
    virtual HRESULT GetPosition(UINT64* position, UINT64* qpcPosition) = 0;

protected:
    ~IAudioClock() = default;
};

// The volume of the stream's session: a linear level from 0.0 to 1.0 and a mute flag, both
// applied to what the stream plays. A user's mixer can change them too (Endpoint::setMixerVolume).
class QPLATFORM_API ISimpleAudioVolume : public IUnknown {
public:
    virtual HRESULT SetMasterVolume(float level, LPCGUID eventContext) = 0;
    virtual HRESULT GetMasterVolume(float* level) = 0;
    virtual HRESULT SetMute(BOOL mute, LPCGUID eventContext) = 0;
    virtual HRESULT GetMute(BOOL* mute) = 0;

protected:
    ~ISimpleAudioVolume() = default;
};
