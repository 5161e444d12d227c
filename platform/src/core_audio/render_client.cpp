/*
 * Gives the caller room in the stream's buffer and queues what was written there. Each GetBuffer
 * is paired with a ReleaseBuffer, and the stream itself enforces that order; this object adds the
 * locking and the check for a lost endpoint.
 */
#include "com/com_object.h"
#include "core_audio_objects.h"
#include "quarn_platform/faults.h"

namespace QuarnPlatform {

namespace {

class RenderClient final : public ComObject<IAudioRenderClient> {
public:
    explicit RenderClient(std::shared_ptr<StreamAttachment> attachment)
        : ComObject(IID_IAudioRenderClient), m_attachment(std::move(attachment)) {}

    HRESULT GetBuffer(UINT32 frames, BYTE** data) override {
        QPLATFORM_CHECK_FAULT("IAudioRenderClient::GetBuffer");
        if (data == nullptr) {
            return E_POINTER;
        }
        // Catching up first lets frames played since the last call count as free room.
        auto guard = m_attachment->endpoint->catchUp();
        if (m_attachment->endpoint->lost()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return m_attachment->stream->getBuffer(frames, data);
    }

    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override {
        QPLATFORM_CHECK_FAULT("IAudioRenderClient::ReleaseBuffer");
        HRESULT result = S_OK;
        {
            // The inner scope drops the guard before feed is called. feed runs even when the
            // stream refused the release, and the refusal is still what the caller gets.
            auto guard = m_attachment->endpoint->catchUp();
            if (m_attachment->endpoint->lost()) {
                return AUDCLNT_E_DEVICE_INVALIDATED;
            }
            result = m_attachment->stream->releaseBuffer(frames, flags);
        }
        // A sound server takes the new frames now, as far as it asks for them.
        m_attachment->endpoint->feed(m_attachment->id);
        return result;
    }

private:
    const std::shared_ptr<StreamAttachment> m_attachment;
};

}  // namespace

IAudioRenderClient* makeRenderClient(std::shared_ptr<StreamAttachment> attachment) {
    return new RenderClient(std::move(attachment));
}

}  // namespace QuarnPlatform
