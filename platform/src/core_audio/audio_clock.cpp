/*
 * Reports how much of a stream has been heard, in bytes, together with a time from the performance
 * counter. GetFrequency gives bytes per second, so a position divided by the frequency is the time
 * played in seconds. Both read the stream through the shared attachment.
 */
#include <algorithm>
#include <cmath>

#include "com/com_object.h"
#include "core_audio_objects.h"
#include "quarn_platform/faults.h"
#include "quarn_platform/performance_counter.h"

namespace QuarnPlatform {

namespace {

// The performance counter in 100 ns units.
UINT64 counterNow() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // Dividing by 100 takes the counter as ticking in nanoseconds: 1,000,000 ticks become 10,000
    // units.
    return static_cast<UINT64>(count.QuadPart / 100);
}

class AudioClock final : public ComObject<IAudioClock> {
public:
    explicit AudioClock(std::shared_ptr<StreamAttachment> attachment)
        : ComObject(IID_IAudioClock), m_attachment(std::move(attachment)) {}

    // A 48,000 Hz stream with 4-byte frames gives 192,000.
    HRESULT GetFrequency(UINT64* frequency) override {
        QPLATFORM_CHECK_FAULT("IAudioClock::GetFrequency");
        if (frequency == nullptr) {
            return E_POINTER;
        }
        const FormatInfo& format = m_attachment->stream->format();
        *frequency = UINT64{format.rate} * format.blockAlign;
        return S_OK;
    }

    HRESULT GetPosition(UINT64* position, UINT64* qpcPosition) override {
        QPLATFORM_CHECK_FAULT("IAudioClock::GetPosition");
        if (position == nullptr) {
            return E_POINTER;
        }
        double heard = 0.0;
        {
            auto guard = m_attachment->endpoint->catchUp();
            if (m_attachment->endpoint->lost()) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            // The count can be fractional, and the product with the frame size is rounded down:
            // 100.6 frames of 4 bytes give 402, so a position need not fall on a frame boundary.
            heard = m_attachment->stream->heardFrames();
        }
        *position = static_cast<UINT64>(
            std::floor(heard * static_cast<double>(m_attachment->stream->format().blockAlign)));
        if (qpcPosition != nullptr) {
            *qpcPosition = counterNow();
        }
        return S_OK;
    }

private:
    const std::shared_ptr<StreamAttachment> m_attachment;
};

}  // namespace

IAudioClock* makeAudioClock(std::shared_ptr<StreamAttachment> attachment) {
    return new AudioClock(std::move(attachment));
}

}  // namespace QuarnPlatform
