#pragma once

#include <string>

namespace portwright {

// The folder that holds the running executable, without a trailing separator.
std::string ProgramFolder();

}  // namespace portwright
