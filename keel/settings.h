#pragma once

#include <string>

namespace Keel {

// The settings name of the process, as setSettingsName last stored it ("" before).
std::string settingsName();

// Applies the logging settings that the settings name selects to the default logger.
void applyLogSettings();

}  // namespace Keel
