#include "dsengine/dsengine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "dsengine/ds_speakers.h"
#include "dsengine/ds_volume_map.h"
#include "log_site.h"
#include "util.h"

namespace {

constexpr AudioFormat kPresetFormat = {kSampleS16, 44100, 3};

// The stream buffer plays the stream; it follows the position with GETCURRENTPOSITION2 and keeps
// playing when another window has the focus.
constexpr DWORD kStreamBufferFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
                                     DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
static_assert(kStreamBufferFlags == 98528);

// The stream buffer's ring in buffers: the play cursor is read right while it moves less than
// that between two reads, and a device that runs past the writes plays silence for at least three
// buffers (see silenceAhead). The playback task reads it at least every 100 ms or so (its wait for
// data) while it plays, a device may take a buffer's worth at once at its start, and a task may be
// held up by a busy machine.
constexpr int64_t kRingBuffers = 5;

template <typename T>
void releaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// Bytes of a stream buffer that holds bufferMs milliseconds of the format, or 0 when the format or
// the length give no buffer that DirectSound can make (no channel, no rate, no time, too long).
int32_t streamBufferBytes(const WAVEFORMATEX& format, int64_t bufferMs) {
    const int64_t bytesPerSecond =
        static_cast<int64_t>(format.nBlockAlign) * static_cast<int64_t>(format.nSamplesPerSec);
    if (bytesPerSecond <= 0 || bufferMs <= 0 ||
        bufferMs > std::numeric_limits<int64_t>::max() / bytesPerSecond) {
        return 0;
    }
    const int64_t bytes = bytesPerSecond * bufferMs / 1000;
    if (bytes < static_cast<int64_t>(std::max<DWORD>(DSBSIZE_MIN, format.nBlockAlign)) ||
        bytes > static_cast<int64_t>(DSBSIZE_MAX)) {
        return 0;
    }
    return static_cast<int32_t>(bytes);
}

}  // namespace

int32_t createDsEngine(IAudioEngine** engine) {
    if (engine == nullptr) {
        return kEnginePlatformError;
    }
    auto* created = new (std::nothrow) CDsEngine();
    if (created == nullptr) {
        return kEnginePlatformError;
    }
    const int32_t result = created->initDevice();
    if (result == kEngineOk) {
        created->addRef();
        *engine = created;
    }
    created->release();
    return result;
}

CDsEngine::~CDsEngine() {
    if (m_streamBuffer != nullptr && isPlaying()) {
        m_streamBuffer->Stop();
    }
    releaseDevice();
}

void CDsEngine::releaseDevice() {
    releaseAndClear(m_primaryBuffer);
    releaseAndClear(m_streamBuffer);
    releaseAndClear(m_device);
}

int32_t CDsEngine::initDevice(bool quiet) {
    releaseDevice();

    if (FAILED(DirectSoundCreate8(nullptr, &m_device, nullptr))) {
        if (!quiet) {
            QRN_LOG(3, "Cannot create a DirectSound device.");
        }
        m_device = nullptr;
        return kEnginePlatformError;
    }
    if (FAILED(m_device->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        if (!quiet) {
            QRN_LOG(3, "Cannot set direct sound cooperative level.");
        }
        releaseDevice();
        return kEnginePlatformError;
    }
    if (!quiet) {
        QRN_LOG(6, "DirectSound initialized.");
    }

    DSCAPS caps{};
    if (!readCaps(caps, quiet)) {
        releaseDevice();
        return kEnginePlatformError;
    }

    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (FAILED(m_device->CreateSoundBuffer(&desc, &m_primaryBuffer, nullptr))) {
        if (!quiet) {
            QRN_LOG(3, "Cannot get device capabilities.");
        }
        m_primaryBuffer = nullptr;
        releaseDevice();
        return kEnginePlatformError;
    }
    return kEngineOk;
}

bool CDsEngine::readCaps(DSCAPS& caps, bool quiet) {
    caps = DSCAPS{};
    caps.dwSize = sizeof(caps);
    if (FAILED(m_device->GetCaps(&caps))) {
        if (!quiet) {
            QRN_LOG(3, "Cannot get device capabilities.");
        }
        return false;
    }
    return true;
}

int32_t CDsEngine::getDefaultFormat(AudioFormat& format) {
    format = kPresetFormat;
    if (m_device == nullptr) {
        if (const int32_t result = initDevice(); result != kEngineOk) {
            return result;
        }
    }
    DSCAPS caps{};
    if (!readCaps(caps)) {
        return kEnginePlatformError;
    }

    int64_t rate = format.sampleRate;
    if (caps.dwMinSecondarySampleRate > rate) {
        rate = caps.dwMinSecondarySampleRate;
    }
    if (caps.dwMaxSecondarySampleRate < rate) {
        rate = caps.dwMaxSecondarySampleRate;
    }
    format.sampleRate = static_cast<int32_t>(std::min<int64_t>(rate, INT32_MAX));

    if ((caps.dwFlags & DSCAPS_PRIMARY16BIT) != 0) {
        QRN_LOG(3, "DS Supported 16-bit Buffer");
    } else if ((caps.dwFlags & DSCAPS_PRIMARY8BIT) != 0) {
        QRN_LOG(3, "DS Supported 8-bit Buffer");
        format.sampleFormat = kSampleU8;
    } else {
        QRN_LOG(3, "Unsupported bit depth.");
        return kEnginePlatformError;
    }

    DWORD speakerConfig = 0;
    m_device->GetSpeakerConfig(&speakerConfig);
    format.layout = layoutForSpeakerConfig(DSSPEAKER_CONFIG(speakerConfig));
    return kEngineOk;
}

int32_t CDsEngine::isFormatSupported(const AudioFormat& format) {
    if (m_device == nullptr) {
        if (const int32_t result = initDevice(); result != kEngineOk) {
            return result;
        }
    }
    WAVEFORMATEXTENSIBLE wave;
    if (toWaveFormat(wave, format) != 0) {
        return kEngineNotOpen;
    }
    // A record with no channel or no rate is no format at all: it never reaches the device.
    if (wave.Format.nBlockAlign == 0 || format.sampleRate <= 0) {
        return kEngineUnsupported;
    }
    DSCAPS caps{};
    if (!readCaps(caps)) {
        return kEnginePlatformError;
    }
    int32_t result = kEngineOk;
    if (format.sampleRate < static_cast<int64_t>(caps.dwMinSecondarySampleRate) ||
        format.sampleRate > static_cast<int64_t>(caps.dwMaxSecondarySampleRate)) {
        result = kEngineUnsupported;
    }
    // Asked in either case; the primary buffer keeps every format it accepts.
    if (m_primaryBuffer->SetFormat(&wave.Format) != S_OK) {
        result = kEngineUnsupported;
    }
    return result;
}

int32_t CDsEngine::open(const AudioFormat& format, int64_t bufferMs) {
    if (m_device == nullptr) {
        if (const int32_t result = initDevice(); result != kEngineOk) {
            return result;
        }
    }
    const int32_t result = createStream(format, bufferMs, false);
    if (result == kEngineOk) {
        m_openFormat = format;
        m_openBufferMs = bufferMs;
    }
    return result;
}

int32_t CDsEngine::createStream(const AudioFormat& format, int64_t bufferMs, bool quiet) {
    // Opened twice without a close: the old stream must not go on looping on the device, and an
    // open that fails leaves the engine not open.
    if (m_streamBuffer != nullptr) {
        m_streamBuffer->Stop();
        releaseAndClear(m_streamBuffer);
    }
    WAVEFORMATEXTENSIBLE wave;
    if (const int32_t result = toWaveFormat(wave, format); result != 0) {
        return result;
    }
    const int32_t bufferBytes =
        format.sampleRate > 0 ? streamBufferBytes(wave.Format, bufferMs) : 0;
    if (bufferBytes == 0) {
        return kEngineUnsupported;
    }
    m_waveFormat = wave;
    m_bufferBytes = bufferBytes;
    m_ringBytes = static_cast<int32_t>(
        std::min<int64_t>(int64_t{bufferBytes} * kRingBuffers, static_cast<int64_t>(DSBSIZE_MAX)));
    clearPositions();
    m_underruns = 0;

    if (const HRESULT hr = m_primaryBuffer->SetFormat(&m_waveFormat.Format); hr != S_OK && !quiet) {
        QRN_LOG(3, "Cannot set primary buffer format " << static_cast<long>(hr)
                                                       << " using standard setting (bad quality)");
    }

    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = kStreamBufferFlags;
    desc.dwBufferBytes = static_cast<DWORD>(m_ringBytes);
    desc.lpwfxFormat = &m_waveFormat.Format;
    IDirectSoundBuffer* stream = nullptr;
    if (const HRESULT hr = m_device->CreateSoundBuffer(&desc, &stream, nullptr); FAILED(hr)) {
        if (!quiet) {
            QRN_LOG(3, "Cannot create secondary (stream)buffer " << static_cast<long>(hr));
        }
        if (hr == DSERR_NODRIVER) {
            // The device is gone: the next open makes one on whichever device is the default.
            releaseDevice();
        }
        return kEnginePlatformError;
    }
    m_streamBuffer = stream;
    return kEngineOk;
}

int32_t CDsEngine::close() {
    const bool lost = m_lost.exchange(false);
    if (m_streamBuffer == nullptr) {
        // A lost stream that no reopen could replace is still the host's open stream.
        return lost ? kEngineOk : kEngineNotOpen;
    }
    if (isPlaying()) {
        m_streamBuffer->Stop();
    }
    releaseDevice();
    return kEngineOk;
}

int32_t CDsEngine::reopen() {
    if (!m_lost) {
        return kEngineOk;
    }
    int32_t result = initDevice(true);
    if (result == kEngineOk) {
        result = createStream(m_openFormat, m_openBufferMs, true);
    }
    if (result != kEngineOk) {
        releaseDevice();
        return kEngineDeviceLost;
    }
    m_lost = false;
    // The host set them on the lost stream: they stay. A refusal leaves the buffer as it is.
    m_streamBuffer->SetVolume(m_muted ? DSBVOLUME_MIN : volumeToAttenuation(m_volume));
    return kEngineOk;
}

bool CDsEngine::foundLost(HRESULT hr) {
    if (hr == DSERR_NODRIVER || (hr == DSERR_BUFFERLOST && m_streamBuffer->Restore() != S_OK)) {
        m_lost = true;
    }
    return m_lost;
}
