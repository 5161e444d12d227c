#pragma once

#include <string>

#include "private_server.h"

namespace quarn::test {

// The two engines that play on the private server.
enum class Engine { coreAudio, directSound };

inline const char* nameOf(Engine engine) {
    return engine == Engine::coreAudio ? "CoreAudio" : "DirectSound";
}

// A case's name: the engine, and whether the sink rewinds.
inline std::string caseName(Engine engine, bool rewinds) {
    return std::string(nameOf(engine)) + (rewinds ? "Rewinds" : "NoRewinds");
}

// The setting words that give the engine on the private server.
inline std::string settingFor(Engine engine) {
    return std::string("pulse:") + PrivateServer::kSink +
           (engine == Engine::directSound ? ",nocoreaudio" : "");
}

}  // namespace quarn::test
