#include "coreaud/coreaud.h"

#include <limits>
#include <new>
#include <string>

#include "log_site.h"
#include "util.h"

namespace {

// Buffer lengths cross to the platform in units of 100 ns.
constexpr int64_t kUnitsPerMs = 10000;

REFERENCE_TIME bufferDuration(int64_t bufferMs) {
    constexpr int64_t kLongest = std::numeric_limits<int64_t>::max() / kUnitsPerMs;
    constexpr int64_t kShortest = std::numeric_limits<int64_t>::min() / kUnitsPerMs;
    return (bufferMs > kLongest    ? kLongest
            : bufferMs < kShortest ? kShortest
                                   : bufferMs) *
           kUnitsPerMs;
}

// A rate of 0 or less, or no channel, is refused before it reaches the platform's arithmetic.
bool isPlayable(const AudioFormat& format) {
    return format.sampleRate > 0 && quarn::channelCount(format.layout) > 0;
}

template <typename T>
void releaseAndClear(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

int32_t createCoreAudEngine(IAudioEngine** engine) {
    if (engine == nullptr) {
        return kEnginePlatformError;
    }
    auto* created = new (std::nothrow) CCoreAudEngine();
    if (created == nullptr) {
        return kEnginePlatformError;
    }
    const int32_t result = created->activateDevice();
    if (result == kEngineOk) {
        created->addRef();
        *engine = created;
    }
    // On failure this destroys the engine, and its destructor balances CoInitialize.
    created->release();
    return result;
}

// A thread that the host put in another apartment refuses the call (RPC_E_CHANGED_MODE); COM
// still works there, and a CoUninitialize would end the host's own initialisation.
CCoreAudEngine::CCoreAudEngine() : m_comInitialised(SUCCEEDED(CoInitialize(nullptr))) {}

CCoreAudEngine::~CCoreAudEngine() {
    releaseDevice();
    if (m_comInitialised) {
        CoUninitialize();
    }
}

void CCoreAudEngine::releaseDevice() {
    releaseAndClear(m_streamClock);
    releaseAndClear(m_sessionVolume);
    releaseAndClear(m_audioClient);
    releaseAndClear(m_renderClient);
}

int32_t CCoreAudEngine::activateDevice(bool quiet) {
    releaseDevice();
    IMMDeviceEnumerator* enumerator = nullptr;
    if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(&enumerator)) != S_OK) {
        releaseAndClear(enumerator);
        return kEnginePlatformError;
    }
    IMMDevice* device = nullptr;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (hr != S_OK) {
        const std::string text =
            "Failed to GetDefaultAudioEndpoint(), hr= " + std::to_string(static_cast<uint32_t>(hr));
        if (!quiet) {
            QRN_LOG(3, text.c_str());
        }
        releaseAndClear(device);
        enumerator->Release();
        return kEnginePlatformError;
    }
    int32_t result = kEngineOk;
    hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                          reinterpret_cast<void**>(&m_audioClient));
    if (hr != S_OK) {
        if (!quiet) {
            QRN_LOG(3, "Failed to Activate(), hr= " << static_cast<long>(hr));
        }
        result = kEnginePlatformError;
    }
    device->Release();
    enumerator->Release();
    return result;
}

int32_t CCoreAudEngine::ensureDevice() {
    return m_audioClient == nullptr ? activateDevice() : kEngineOk;
}

int32_t CCoreAudEngine::getDefaultFormat(AudioFormat& format) {
    format = {0, 0, 0};
    if (const int32_t result = ensureDevice(); result != kEngineOk) {
        return result;
    }
    if (m_audioClient == nullptr) {
        return kEnginePlatformError;
    }
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = m_audioClient->GetMixFormat(&mix);
    if (hr != S_OK) {
        // The 32 bits of the HRESULT, as a 32-bit long prints them in hexadecimal.
        QRN_LOG(3, "Failed to GetMixFormat(), hr= "
                       << std::hex << static_cast<unsigned long>(static_cast<uint32_t>(hr))
                       << std::dec);
        CoTaskMemFree(mix);
        return kEnginePlatformError;
    }
    const int32_t result = mix == nullptr ? kEnginePlatformError : fromWaveFormat(*mix, format);
    CoTaskMemFree(mix);
    return result;
}

int32_t CCoreAudEngine::isFormatSupported(const AudioFormat& format) {
    if (const int32_t result = ensureDevice(); result != kEngineOk) {
        return result;
    }
    WAVEFORMATEXTENSIBLE wave;
    if (toWaveFormat(wave, format) != kEngineOk || m_audioClient == nullptr) {
        return kEngineNotOpen;
    }
    int32_t result = kEngineUnsupported;
    WAVEFORMATEX* closest = nullptr;
    if (isPlayable(format) && m_audioClient->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED,
                                                               &wave.Format, &closest) == S_OK) {
        result = kEngineOk;
    }
    if (result != kEngineOk) {
        QRN_LOG(6, "Format Unsupported: " << format.sampleFormat << " SampleRate: "
                                          << format.sampleRate << " Layout: " << format.layout);
    }
    CoTaskMemFree(closest);
    return result;
}

int32_t CCoreAudEngine::open(const AudioFormat& format, int64_t bufferMs) {
    if (const int32_t result = ensureDevice(); result != kEngineOk) {
        return result;
    }
    const int32_t result = startStream(format, bufferMs, false);
    if (result == kEngineOk) {
        m_openFormat = format;
        m_openBufferMs = bufferMs;
    }
    return result;
}

int32_t CCoreAudEngine::startStream(const AudioFormat& format, int64_t bufferMs, bool quiet) {
    if (m_audioClient == nullptr) {
        return kEnginePlatformError;
    }
    // Built aside: the open stream's format must not change when this open fails.
    WAVEFORMATEXTENSIBLE wave;
    if (const int32_t result = toWaveFormat(wave, format); result != kEngineOk) {
        return result;
    }
    if (!isPlayable(format)) {
        if (!quiet) {
            QRN_LOG(3, "Unsupported Format!");
        }
        return kEngineUnsupported;
    }
    HRESULT hr = m_audioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, bufferDuration(bufferMs), 0,
                                           &wave.Format, nullptr);
    if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) {
        if (!quiet) {
            QRN_LOG(3, "Unsupported Format!");
        }
        return kEngineUnsupported;
    }
    if (hr == AUDCLNT_E_ALREADY_INITIALIZED) {
        if (!quiet) {
            QRN_LOG(3, "Already initialized!");
        }
        return kEnginePlatformError;
    }
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
        // The device is gone: the next open activates whichever device is the default then.
        releaseDevice();
        return kEnginePlatformError;
    }
    if (hr != S_OK) {
        return kEnginePlatformError;
    }
    m_waveFormat = wave;

    hr = m_audioClient->GetService(IID_IAudioRenderClient,
                                   reinterpret_cast<void**>(&m_renderClient));
    if (hr == S_OK) {
        hr = m_audioClient->GetService(IID_ISimpleAudioVolume,
                                       reinterpret_cast<void**>(&m_sessionVolume));
    }
    if (hr == S_OK) {
        openStreamClock();
        // The stored state goes to the new session; a refusal leaves it as the session has it.
        setMute(m_muted);
        setVolume(m_volume);
        hr = m_audioClient->Start();
    }
    if (hr != S_OK) {
        if (!quiet) {
            QRN_LOG(3, "Cant Start Audio Client " << static_cast<long>(hr));
        }
        return kEnginePlatformError;
    }
    return kEngineOk;
}

int32_t CCoreAudEngine::close() {
    const bool lost = m_lost.exchange(false);
    if (m_audioClient == nullptr) {
        // A lost stream that no reopen could replace is still the host's open stream.
        return lost ? kEngineOk : kEngineNotOpen;
    }
    const HRESULT hr = m_audioClient->Stop();
    if (hr != S_OK && !lost && hr != AUDCLNT_E_DEVICE_INVALIDATED) {
        QRN_LOG(3, "Error While Stopping Audio Client " << static_cast<long>(hr));
    }
    releaseDevice();
    return kEngineOk;
}

void CCoreAudEngine::openStreamClock() {
    m_framesWritten = 0;
    m_positionLine.restart(static_cast<double>(m_waveFormat.Format.nSamplesPerSec));
    m_clockFrequency = 0;
    // Optional: without it the render's clock goes by the padding.
    if (m_audioClient->GetService(IID_IAudioClock, reinterpret_cast<void**>(&m_streamClock)) !=
            S_OK ||
        m_streamClock == nullptr || m_streamClock->GetFrequency(&m_clockFrequency) != S_OK ||
        m_clockFrequency == 0) {
        releaseAndClear(m_streamClock);
    }
}

int32_t CCoreAudEngine::reopen() {
    if (!m_lost) {
        return kEngineOk;
    }
    // The playback task's thread, which did not make the engine: COM for the calls below, undone
    // only when it was done here.
    const bool comInitialised = SUCCEEDED(CoInitialize(nullptr));
    // Not lost while the new stream is made: the stored volume and mute go to it.
    m_lost = false;
    int32_t result = activateDevice(true);
    if (result == kEngineOk) {
        result = startStream(m_openFormat, m_openBufferMs, true);
    }
    if (result != kEngineOk) {
        releaseDevice();
        m_lost = true;
        result = kEngineDeviceLost;
    }
    if (comInitialised) {
        CoUninitialize();
    }
    return result;
}

bool CCoreAudEngine::foundLost(HRESULT hr) {
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
        m_lost = true;
    }
    return m_lost;
}
