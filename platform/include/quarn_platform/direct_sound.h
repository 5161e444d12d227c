#pragma once

// DirectSound 8 under its Windows names: the device, its primary buffer and the looping secondary
// buffers that play streams, with the calls, records and constants the DirectSound engine uses.

#include <cstdint>

#include "quarn_platform/com.h"
#include "quarn_platform/export.h"
#include "quarn_platform/wave_format.h"

using LONG = int32_t;

// Cooperative levels.
constexpr DWORD DSSCL_PRIORITY = 2;

// DSCAPS::dwFlags.
constexpr DWORD DSCAPS_PRIMARY8BIT = 0x4;
constexpr DWORD DSCAPS_PRIMARY16BIT = 0x8;

// DSBUFFERDESC::dwFlags.
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr DWORD DSBCAPS_CTRLPAN = 0x40;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;

// IDirectSoundBuffer::GetStatus.
constexpr DWORD DSBSTATUS_PLAYING = 0x1;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x2;
constexpr DWORD DSBSTATUS_LOOPING = 0x4;

// IDirectSoundBuffer::Play.
constexpr DWORD DSBPLAY_LOOPING = 0x1;

// Attenuation in hundredths of a decibel.
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;

// Smallest and largest secondary buffer, in bytes.
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

// Speaker configurations: the low byte of IDirectSound8::GetSpeakerConfig.
constexpr DWORD DSSPEAKER_DIRECTOUT = 0;
constexpr DWORD DSSPEAKER_HEADPHONE = 1;
constexpr DWORD DSSPEAKER_MONO = 2;
constexpr DWORD DSSPEAKER_QUAD = 3;
constexpr DWORD DSSPEAKER_STEREO = 4;
constexpr DWORD DSSPEAKER_SURROUND = 5;
constexpr DWORD DSSPEAKER_5POINT1 = 6;
constexpr DWORD DSSPEAKER_7POINT1 = 7;
constexpr DWORD DSSPEAKER_7POINT1_SURROUND = 8;
constexpr DWORD DSSPEAKER_5POINT1_SURROUND = 9;

constexpr DWORD DSSPEAKER_CONFIG(DWORD config) {
    return config & 0xFF;
}

// Failure codes of the DirectSound calls.
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);

// Device capabilities. Only the fields read here are named; the rest of the record is kept at its
// published size.
struct DSCAPS {
    DWORD dwSize;  // sizeof(DSCAPS), set by the caller
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwReserved[20];
};
static_assert(sizeof(DSCAPS) == 96);

struct DSBUFFERDESC {
    DWORD dwSize;  // sizeof(DSBUFFERDESC), set by the caller
    DWORD dwFlags;
    DWORD dwBufferBytes;  // 0 for the primary buffer
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;  // null for the primary buffer
    GUID guid3DAlgorithm;
};
static_assert(sizeof(DSBUFFERDESC) == 40);

constexpr IID IID_IDirectSound8 = {
    0x5d1c2a40, 0x7e3b, 0x4f61, {0x9a, 0x28, 0x41, 0xc3, 0x0e, 0x6d, 0xb2, 0x17}};
constexpr IID IID_IDirectSoundBuffer = {
    0x5d1c2a41, 0x7e3b, 0x4f61, {0x9a, 0x28, 0x41, 0xc3, 0x0e, 0x6d, 0xb2, 0x17}};

// A primary buffer carries the device's mixing format; a secondary buffer is a looping ring of
// bytes that the device plays from its play cursor.
class QPLATFORM_API IDirectSoundBuffer : public IUnknown {
public:
    // Byte offsets of the play cursor and the write cursor; either place may be null.
    virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
    virtual HRESULT GetVolume(LONG* volume) = 0;
    virtual HRESULT GetStatus(DWORD* status) = 0;
    // Hands out bytes bytes from offset on: the first region up to the end of the buffer and,
    // when the range wraps, a second one from its start (null with length 0 otherwise).
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* region1, DWORD* bytes1, LPVOID* region2,
                         DWORD* bytes2, DWORD flags) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD playCursor) = 0;
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    // Attenuation from DSBVOLUME_MIN (silence) to DSBVOLUME_MAX (full volume).
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID region1, DWORD bytes1, LPVOID region2, DWORD bytes2) = 0;
    // Regains the memory of a lost buffer; its content must be written again.
    virtual HRESULT Restore() = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

class QPLATFORM_API IDirectSound8 : public IUnknown {
public:
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                      IUnknown* outer) = 0;
    virtual HRESULT GetCaps(DSCAPS* caps) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    virtual HRESULT GetSpeakerConfig(DWORD* config) = 0;

protected:
    ~IDirectSound8() = default;
};

extern "C" {
// device null selects the default playback device; outer must be null.
QPLATFORM_API HRESULT DirectSoundCreate8(LPCGUID device, IDirectSound8** directSound,
                                         IUnknown* outer);
QPLATFORM_API HWND GetDesktopWindow();
}
