#pragma once

#include "app/modes/modes.h"

namespace portwright {

// Runs the window (Mode::kInteractive) or the usage box (Mode::kUsage) and returns the
// process exit status. Needs a display; without one it says so instead of aborting.
int RunInteractive(int argc, char** argv, Mode mode, Operations& operations);

}  // namespace portwright
