#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <string>

#include "app/window/interactive.h"
#include "app/window/usage_box.h"
#include "app/window/win32/frm_main_windows.h"
#include "app/window/win32/message_box_windows.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {

// A program without a console has nowhere else to say why it stopped.
int ShowEscapedFailure(MessagePresenter& presenter, std::string_view what) {
  try {
    presenter.Show("The window could not be opened.\n" + std::string(what));
  } catch (...) {
    // The message box itself failed; the exit status still tells.
  }
  return kExitEscapedFailure;
}

}  // namespace

int RunInteractive(int, char**, Mode mode, Operations& operations, CollectedNotices* notices) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WindowsMessageBox presenter;
  if (mode == Mode::kUsage) return ShowUsage(presenter);
  try {
    FrmMain window(operations, presenter, /*ends_program=*/true, notices);
    window.Show(SW_SHOWDEFAULT);
    return RunMessageLoop(window);
  } catch (const Failure& failure) {
    return ShowEscapedFailure(presenter, "Error: " + std::to_string(failure.number()) +
                                             "\nDescription: " + failure.description());
  } catch (const std::exception& e) {
    return ShowEscapedFailure(presenter, e.what());
  }
}

}  // namespace portwright
