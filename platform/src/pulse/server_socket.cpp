#include "server_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace QuarnPlatform {

namespace {

// The local socket the client library looks for first: the first local one that PULSE_SERVER
// names ("unix:PATH" or a plain path, either after an optional "{machine}"), else the user's
// runtime folder's; empty when PULSE_SERVER names none.
std::string socketPath() {
    const char* servers = std::getenv("PULSE_SERVER");
    if (servers != nullptr && *servers != '\0') {
        std::istringstream words(servers);
        std::string word;
        while (words >> word) {
            if (word.front() == '{' && word.find('}') != std::string::npos) {
                word.erase(0, word.find('}') + 1);
            }
            if (word.rfind("unix:", 0) == 0) {
                word.erase(0, 5);
            }
            if (!word.empty() && word.front() == '/') {
                return word;
            }
        }
        return {};
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime) {
        return std::string(runtime) + "/native";
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        return std::string(runtime) + "/pulse/native";
    }
    return {};
}

}  // namespace

bool serverSocketListening() {
    const std::string path = socketPath();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A non-blocking connect to a full queue fails with EAGAIN at once; to a socket nobody
    // listens on, with ECONNREFUSED; to none, with ENOENT.
    const bool listening =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN;
    close(fd);
    return listening;
}

}  // namespace QuarnPlatform
