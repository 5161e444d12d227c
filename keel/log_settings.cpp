#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "keel/log_control.h"
#include "settings.h"

namespace Keel {

namespace {

// "Elmbrook" gives "ELMBROOK_"; characters that an environment variable name cannot hold become
// '_'.
std::string variablePrefix(const std::string& name) {
    std::string prefix;
    prefix.reserve(name.size() + 1);
    for (const char c : name) {
        if (c >= 'a' && c <= 'z') {
            prefix += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            prefix += c;
        } else {
            prefix += '_';
        }
    }
    return prefix + '_';
}

// A whole decimal number that fits a level, or nothing.
bool parseLevel(const char* text, int32_t& level) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    level = static_cast<int32_t>(value);
    return true;
}

}  // namespace

void applyLogSettings() {
    const std::string name = settingsName();
    if (name.empty()) {
        return;
    }
    const std::string prefix = variablePrefix(name);
    int32_t level = 0;
    if (parseLevel(std::getenv((prefix + "LOG_LEVEL").c_str()), level)) {
        setLogLevel(level);
    }
    const char* file = std::getenv((prefix + "LOG_FILE").c_str());
    if (file != nullptr && *file != '\0') {
        // A file that cannot be opened leaves the destination as it was.
        setLogFile(file);
    }
}

}  // namespace Keel
