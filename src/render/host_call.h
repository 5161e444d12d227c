#pragma once

#include "log_site.h"

namespace quarn {

// Calls into the host's code: its listener and its frames. An exception that the host lets out
// must not cross the render: on the task loop's thread it would end the process, and on the host's
// own thread it would leave an operation of the render half done. It is logged with the
// callback's name, and the call counts as failed: callHost returns failed instead.
//
//   const bool called = callHost("IRenderListener::onOpen", false, [&] { ...; return true; });
template <typename Result, typename Call>
Result callHost(const char* callback, Result failed, Call&& call) {
    try {
        return call();
    } catch (...) {
        QRN_LOG(3, "Exception From Host Callback " << callback);
        return failed;
    }
}

}  // namespace quarn
