/*
 * Reads and sets the volume and mute of one stream. The values live in the stream, where the
 * endpoint's mixer can also change them through setMixerVolume, so volume objects made from the
 * same attachment agree. The stream's gain combines the two.
 */
#include "com/com_object.h"
#include "core_audio_objects.h"
#include "quarn_platform/faults.h"

namespace QuarnPlatform {

namespace {

class SimpleAudioVolume final : public ComObject<ISimpleAudioVolume> {
public:
    explicit SimpleAudioVolume(std::shared_ptr<StreamAttachment> attachment)
        : ComObject(IID_ISimpleAudioVolume), m_attachment(std::move(attachment)) {}

    HRESULT SetMasterVolume(float level, LPCGUID /*eventContext*/) override {
        QPLATFORM_CHECK_FAULT("ISimpleAudioVolume::SetMasterVolume");
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(level >= 0.0f && level <= 1.0f)) {
            return E_INVALIDARG;
        }
        // Caught up first, so that the new level applies from now on only.
        auto guard = m_attachment->endpoint->catchUp();
        m_attachment->stream->setLevel(level);
        return S_OK;
    }

    HRESULT GetMasterVolume(float* level) override {
        QPLATFORM_CHECK_FAULT("ISimpleAudioVolume::GetMasterVolume");
        if (level == nullptr) {
            return E_POINTER;
        }
        // A plain lock is enough for reading, because the level does not depend on how far
        // playback has come.
        auto guard = m_attachment->endpoint->lock();
        *level = m_attachment->stream->level();
        return S_OK;
    }

    // Muting leaves the level alone, so unmuting brings the former volume back. Any nonzero value
    // mutes.
    HRESULT SetMute(BOOL mute, LPCGUID /*eventContext*/) override {
        QPLATFORM_CHECK_FAULT("ISimpleAudioVolume::SetMute");
        auto guard = m_attachment->endpoint->catchUp();
        m_attachment->stream->setMuted(mute);
        return S_OK;
    }

    HRESULT GetMute(BOOL* mute) override {
        QPLATFORM_CHECK_FAULT("ISimpleAudioVolume::GetMute");
        if (mute == nullptr) {
            return E_POINTER;
        }
        auto guard = m_attachment->endpoint->lock();
        *mute = m_attachment->stream->muted();
        return S_OK;
    }

private:
    const std::shared_ptr<StreamAttachment> m_attachment;
};

}  // namespace

ISimpleAudioVolume* makeSimpleAudioVolume(std::shared_ptr<StreamAttachment> attachment) {
    return new SimpleAudioVolume(std::move(attachment));
}

}  // namespace QuarnPlatform
