#include <windows.h>

#include "app/interactive.h"
#include "app/message_box_windows.h"
#include "app/usage_box.h"

namespace portwright {

// The usage box for "?"; until the native window is part of the build, no argument shows the
// usage too.
int RunInteractive(int, char**, Mode, Operations&) {
  WindowsMessageBox box;
  return ShowUsage(box);
}

}  // namespace portwright
