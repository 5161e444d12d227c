#include <mutex>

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
    std::lock_guard<std::mutex> stream(m_engineStreamGuard);
    return m_engineVolume->setVolume(volume);
}

float CAudioRender::getVolume() {
    std::lock_guard<std::mutex> stream(m_engineStreamGuard);
    return m_engineVolume->getVolume();
}

int32_t CAudioRender::setMute(bool mute) {
    std::lock_guard<std::mutex> stream(m_engineStreamGuard);
    return m_engineVolume->setMute(mute);
}

bool CAudioRender::getMute() {
    std::lock_guard<std::mutex> stream(m_engineStreamGuard);
    return m_engineVolume->getMute();
}

}  // namespace quarn
