#pragma once

#include <string>

#include "monitor_recorder.h"
#include "private_server.h"
#include "rondo/quarn.h"
#include "server_engines.h"

namespace quarn::test {

// A private server of one kind of sink with its monitor recorded, the platform's default endpoint
// on it for one engine, and renders of 48000 Hz 16-bit stereo made there.
class ServerSession {
public:
    explicit ServerSession(bool rewinds) : server(rewinds) {}
    ~ServerSession();

    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    // Starts the server and the recording, and waits until the idle sink has played out what it
    // rendered ahead before the recording began (see PrivateServer::kIdleRenderAhead).
    bool start(Engine engine, std::string& error);
    // A render set to the monitor's format with the listener (may be null), opened; released with
    // the session. Null when it cannot be made.
    Rondo::IAudioRender* openRender(IRenderListener* listener);

    PrivateServer server;
    MonitorRecorder recorder;

private:
    Rondo::IAudioRender* m_render = nullptr;
};

}  // namespace quarn::test
