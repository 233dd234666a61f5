#pragma once

#include <functional>
#include <string>

namespace portwright {

// Reads an environment variable; nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Why the window cannot be shown here, judged from the environment before Qt is started
// (Qt ends the process when its platform cannot start); empty when a display is available.
std::string MissingDisplayReason(const EnvironmentLookup& getenv);

}  // namespace portwright
