/*
 * Brings up a recorded private server with the platform's default endpoint on it, then makes a
 * render there; the destructor takes them down in reverse order.
 */
#include "server_session.h"

#include <cstdlib>

#include "quarn_platform/server_endpoint.h"
#include "recorded_server.h"
#include "support/render_config.h"

namespace quarn::test {

namespace {

constexpr int32_t kS16 = 2049;
constexpr int32_t kStereo = 3;

}  // namespace

ServerSession::~ServerSession() {
    // Released while the server still runs; null if openRender() was never called or creation
    // failed.
    if (m_render != nullptr) {
        m_render->release();
    }
    recorder.stop();
    server.stop();
}

bool ServerSession::start(Engine engine, std::string& error) {
    if (!startRecordedServer(server, recorder, error)) {
        return false;
    }
    // Must be set before defaultEndpoint() is asked for below.
    setenv(QuarnPlatform::kEndpointSetting, settingFor(engine).c_str(), 1);
    QuarnPlatform::installDefaultEndpoint(nullptr);
    if (QuarnPlatform::defaultEndpoint()->lost()) {
        error = "the endpoint did not find the server";
        return false;
    }
    return true;
}

Rondo::IAudioRender* ServerSession::openRender(IRenderListener* listener) {
    if (createQuarn(&m_render) != 0) {
        m_render = nullptr;
        return nullptr;
    }
    // Stops at the first nonzero result, so open() runs only with format and listener accepted; on
    // failure m_render stays set for the destructor to release.
    if (setValue(*m_render, Zentra::kKeySampleFormat, kS16) != 0 ||
        setValue(*m_render, Zentra::kKeySampleRate, 48000) != 0 ||
        setValue(*m_render, Zentra::kKeyLayout, kStereo) != 0 ||
        (listener != nullptr && m_render->setListener(listener) != 0) || m_render->open() != 0) {
        return nullptr;
    }
    return m_render;
}

}  // namespace quarn::test
