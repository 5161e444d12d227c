/*
 * Implements the shared-mode client that stands between a device endpoint and its playback
 * services. Initialize checks the request, builds a CoreAudioStream and attaches it to the
 * endpoint through a StreamAttachment. Until that succeeds, the buffer, transport and service
 * calls cannot work, while the format and period queries need only the endpoint. GetService passes
 * the same attachment on to the render, volume and clock objects, so they all act on one stream
 * and can outlive the client. The helpers at the top size the buffer and copy format records into
 * memory that the caller frees.
 */
#include <algorithm>
#include <cstring>

#include "com/com_object.h"
#include "core_audio_objects.h"
#include "endpoint/frame_time.h"
#include "quarn_platform/faults.h"
#include "shared_mode.h"

namespace QuarnPlatform {

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
// Twenty seconds. Initialize refuses anything longer, which also keeps the product in
// bufferFramesFor within 64 bits: 200,000,000 units times any 32-bit rate stays below 2^60.
constexpr REFERENCE_TIME kLongestBuffer = 20 * kUnitsPerSecond;

// Frames of a buffer of duration (100 ns units, rounded up to whole frames), but at least two
// device periods and one frame.
uint32_t bufferFramesFor(REFERENCE_TIME duration, DWORD rate, std::chrono::nanoseconds period) {
    // Adding kUnitsPerSecond - 1 before the division rounds up: 100,001 units at 48,000 Hz are
    // 480.0048 frames and give 481.
    const uint64_t asked =
        (static_cast<uint64_t>(duration) * rate + kUnitsPerSecond - 1) / kUnitsPerSecond;
    // A duration of 0 ends up with this minimum. The floor of 1 matters because CoreAudioStream
    // takes positions modulo the buffer size and would otherwise divide by zero.
    const uint64_t least = std::max<uint64_t>(framesIn(2 * period, rate), 1);
    return static_cast<uint32_t>(std::max(asked, least));
}

// A copy of record in task memory, zero-filled to at least a WAVEFORMATEX and to the size that
// its cbSize claims, so that a reader who trusts the record never reads past the block.
WAVEFORMATEX* taskMemCopy(const std::vector<uint8_t>& record) {
    // The record may be shorter than a WAVEFORMATEX, so what there is of it goes into a zeroed
    // header, from which the claimed size can be computed without reading past the vector.
    WAVEFORMATEX header{};
    if (!record.empty()) {
        std::memcpy(&header, record.data(), std::min(record.size(), sizeof header));
    }
    const size_t size = std::max(record.size(), claimedFormatSize(header));
    // The block passes to the caller, who frees it with CoTaskMemFree. A failed allocation comes
    // back as null, which both callers turn into E_OUTOFMEMORY.
    auto* copy = static_cast<uint8_t*>(CoTaskMemAlloc(size));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memset(copy, 0, size);
    if (!record.empty()) {
        std::memcpy(copy, record.data(), record.size());
    }
    return reinterpret_cast<WAVEFORMATEX*>(copy);
}

// A client carries at most one stream in its life: m_attachment is set once and never reset, so a
// second Initialize fails even after Stop.
class AudioClient final : public ComObject<IAudioClient> {
public:
    explicit AudioClient(std::shared_ptr<Endpoint> endpoint)
        : ComObject(IID_IAudioClient), m_endpoint(std::move(endpoint)) {}

    // m_attachment is assigned last, so a call that fails leaves the client uninitialized and can
    // be repeated with other arguments.
    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                       LPCGUID /*sessionGuid*/) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::Initialize");
        if (m_attachment) {
            return AUDCLNT_E_ALREADY_INITIALIZED;
        }
        if (format == nullptr) {
            return E_POINTER;
        }
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        }
        // With no stream flags accepted there is no event-driven mode; a caller paces itself by
        // GetCurrentPadding. A negative duration has to stop here because bufferFramesFor casts it
        // to unsigned.
        if (mode != AUDCLNT_SHAREMODE_SHARED || streamFlags != 0 || periodicity != 0 ||
            bufferDuration < 0) {
            return E_INVALIDARG;
        }
        if (bufferDuration > kLongestBuffer) {
            return AUDCLNT_E_BUFFER_SIZE_ERROR;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(format);
        // The whole record is copied, including any extension bytes that cbSize announces, so the
        // caller's pointer is needed only during this call.
        std::vector<uint8_t> record(bytes, bytes + claimedFormatSize(*format));
        const FormatInfo info = describeFormat(record.data(), record.size());
        if (!takesInSharedMode(m_endpoint->description(), info)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        const uint32_t frames =
            bufferFramesFor(bufferDuration, info.rate, m_endpoint->description().period);
        auto stream = std::make_shared<CoreAudioStream>(std::move(record), frames);
        // Constructing the attachment is what attaches the stream; an id of 0 means that the
        // endpoint did not take it.
        auto attachment = std::make_shared<StreamAttachment>(m_endpoint, std::move(stream));
        if (attachment->id == 0) {
            // A sound server that refused the stream, or is gone.
            return m_endpoint->lost() ? AUDCLNT_E_DEVICE_INVALIDATED : AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        m_attachment = std::move(attachment);
        return S_OK;
    }

    // Takes no lock, since the frame count is fixed when the stream is built. It can be larger
    // than the duration asked for, because of the minimum in bufferFramesFor.
    HRESULT GetBufferSize(UINT32* frames) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::GetBufferSize");
        if (frames == nullptr) {
            return E_POINTER;
        }
        if (!m_attachment) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        *frames = m_attachment->stream->bufferFrames();
        return S_OK;
    }

    HRESULT GetCurrentPadding(UINT32* frames) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::GetCurrentPadding");
        if (frames == nullptr) {
            return E_POINTER;
        }
        if (!m_attachment) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        // The guard has to live until padding() has been read: the endpoint moves the same
        // counters under its mutex.
        auto guard = m_endpoint->catchUp();
        if (m_endpoint->lost()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *frames = m_attachment->stream->padding();
        return S_OK;
    }

    // Usable before Initialize and applies the same shared-mode format test. S_OK leaves *closest
    // null; S_FALSE comes with a suggested format that the caller must free.
    HRESULT IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                              WAVEFORMATEX** closest) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::IsFormatSupported");
        if (format == nullptr || (mode == AUDCLNT_SHAREMODE_SHARED && closest == nullptr)) {
            return E_POINTER;
        }
        if (closest != nullptr) {
            *closest = nullptr;
        }
        if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        // Past this point the mode is shared, so closest has been checked and can be written
        // through; only the exclusive query may pass it as null.
        if (mode != AUDCLNT_SHAREMODE_SHARED) {
            return E_INVALIDARG;
        }
        if (m_endpoint->lost()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        const DeviceDescription& description = m_endpoint->description();
        if (takesInSharedMode(description, describeFormat(format, claimedFormatSize(*format)))) {
            return S_OK;
        }
        if (description.nearestMatch.empty()) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        *closest = taskMemCopy(description.nearestMatch);
        return *closest == nullptr ? E_OUTOFMEMORY : S_FALSE;
    }

    // Either pointer may be null, but not both.
    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::GetDevicePeriod");
        if (defaultPeriod == nullptr && minimumPeriod == nullptr) {
            return E_POINTER;
        }
        // The period is held in nanoseconds, so 10,000,000 ns become 100,000 units. The default
        // and the minimum are reported as the same value.
        const auto period =
            static_cast<REFERENCE_TIME>(m_endpoint->description().period.count() / 100);
        if (defaultPeriod != nullptr) {
            *defaultPeriod = period;
        }
        if (minimumPeriod != nullptr) {
            *minimumPeriod = period;
        }
        return S_OK;
    }

    // Works before Initialize, so a caller can fetch the format here and then pass it there. The
    // returned block is the caller's to free.
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::GetMixFormat");
        if (format == nullptr) {
            return E_POINTER;
        }
        *format = taskMemCopy(m_endpoint->description().mixFormat);
        return *format == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT Start() override {
        QPLATFORM_CHECK_FAULT("IAudioClient::Start");
        if (!m_attachment) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (m_started) {
            return AUDCLNT_E_NOT_STOPPED;
        }
        if (m_endpoint->lost()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        m_endpoint->start(m_attachment->id);
        m_started = true;
        return S_OK;
    }

    // Stopping a client that is not started changes nothing and gives S_FALSE. If the endpoint is
    // lost, m_started is still cleared and only the result tells of the loss.
    HRESULT Stop() override {
        QPLATFORM_CHECK_FAULT("IAudioClient::Stop");
        if (!m_attachment) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!m_started) {
            return S_FALSE;
        }
        m_endpoint->stop(m_attachment->id);
        m_started = false;
        return m_endpoint->lost() ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
    }

    // Each successful call makes a new object over the shared attachment, so asking twice for one
    // interface gives two objects that control the same stream. On failure past the pointer and
    // fault checks, *object is null.
    HRESULT GetService(REFIID iid, void** object) override {
        QPLATFORM_CHECK_FAULT("IAudioClient::GetService");
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!m_attachment) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (iid == IID_IAudioRenderClient) {
            *object = makeRenderClient(m_attachment);
        } else if (iid == IID_ISimpleAudioVolume) {
            *object = makeSimpleAudioVolume(m_attachment);
        } else if (iid == IID_IAudioClock) {
            *object = makeAudioClock(m_attachment);
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }

private:
    const std::shared_ptr<Endpoint> m_endpoint;
    // Set by Initialize; the stream stays attached while this client or a service holds it.
    std::shared_ptr<StreamAttachment> m_attachment;
    bool m_started = false;
};

}  // namespace

IAudioClient* makeAudioClient(std::shared_ptr<Endpoint> endpoint) {
    return new AudioClient(std::move(endpoint));
}

}  // namespace QuarnPlatform
