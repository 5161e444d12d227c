#pragma once

#include <string>

#include "private_server.h"

namespace quarn::test {

// The two engines that play on the private server.
enum class Engine { coreAudio, directSound };

inline const char* nameOf(Engine engine) {
    return engine == Engine::coreAudio ? "CoreAudio" : "DirectSound";
}

// The setting words that give the engine on the private server.
inline std::string settingFor(Engine engine) {
    return std::string("pulse:") + PrivateServer::kSink +
           (engine == Engine::directSound ? ",nocoreaudio" : "");
}

}  // namespace quarn::test
