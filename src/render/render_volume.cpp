#include "render/arender.h"
#include "render/render_codes.h"

// Volume and mute belong to the engine; the render forwards them.
namespace quarn {

int32_t CAudioRender::setVolume(float volume) {
    // Written so that NaN, which compares false with everything, is refused too.
    if (!(volume >= 0.0f && volume <= 1.0f)) {
        return kBadArgument;
    }
    m_volume.store(volume);
    return m_engineVolume->setVolume(volume);
}

float CAudioRender::getVolume() {
    return m_engineVolume->getVolume();
}

int32_t CAudioRender::setMute(bool mute) {
    return m_engineVolume->setMute(mute);
}

bool CAudioRender::getMute() {
    return m_engineVolume->getMute();
}

}  // namespace quarn
