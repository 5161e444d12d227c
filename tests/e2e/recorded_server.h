#pragma once

#include <string>

#include "monitor_recorder.h"
#include "private_server.h"

namespace quarn::test {

// Starts the server and the recording of its sink's monitor, then waits until the idle sink has
// played out what it rendered ahead before the recording began (see
// PrivateServer::kIdleRenderAhead); false, with the reason in error, when either does not start.
bool startRecordedServer(PrivateServer& server, MonitorRecorder& recorder, std::string& error);

}  // namespace quarn::test
