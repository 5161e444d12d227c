/*
 * Brings up the daemon before its recorder, which needs a running server to connect to, then waits
 * out the remaining idle time.
 */
#include "recorded_server.h"

#include <thread>

namespace quarn::test {

bool startRecordedServer(PrivateServer& server, MonitorRecorder& recorder, std::string& error) {
    if (!server.start(error) || !recorder.start(PrivateServer::kMonitor, error)) {
        return false;
    }
    std::this_thread::sleep_until(server.startedAt() + PrivateServer::kIdleRenderAhead);
    return true;
}

}  // namespace quarn::test
