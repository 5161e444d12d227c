/*
 * Holds one process-wide name behind a lock and reapplies the log settings after each store.
 */
#include "settings.h"

#include <mutex>

#include "keel/services.h"

namespace Keel {

namespace {

struct Settings {
    std::mutex guard;
    std::string name;
};

Settings& settings() {
    static Settings* const stored = new Settings();
    return *stored;
}

}  // namespace

std::string settingsName() {
    Settings& stored = settings();
    std::lock_guard<std::mutex> lock(stored.guard);
    return stored.name;
}

void setSettingsName(const char* name) {
    {
        Settings& stored = settings();
        std::lock_guard<std::mutex> lock(stored.guard);
        stored.name = name != nullptr ? name : "";
    }
    // Called with guard released, so that it can call settingsName, which locks guard again.
    applyLogSettings();
}

}  // namespace Keel
