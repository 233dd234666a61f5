#pragma once

#include "app/modes/modes.h"
#include "core/notices.h"

namespace portwright {

// Runs the window (Mode::kInteractive) or the usage box (Mode::kUsage) and returns the
// process exit status. Needs a display; without one it says so instead of aborting.
// `notices` (may be null) is the sink the operations tell; the window shows what it heard
// with each result.
int RunInteractive(int argc, char** argv, Mode mode, Operations& operations,
                   CollectedNotices* notices = nullptr);

}  // namespace portwright
