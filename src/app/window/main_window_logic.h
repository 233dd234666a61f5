#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/message_presenter.h"
#include "core/notices.h"
#include "operations/operation_table.h"
#include "operations/operations.h"

namespace portwright {

// The main window's layout, in twips; a window draws it at 15 twips per pixel (scaled to the
// screen where the toolkit does so).
inline constexpr int kWindowWidthTwips = 6015;
inline constexpr int kWindowHeightTwips = 4755;

enum class ControlKind { kButton, kSaveToPath, kSaveToBox };

// One control of the main window. A button runs `operation` when clicked.
struct WindowControl {
  ControlKind kind;
  std::string_view name;  // the control's object name
  std::string_view caption;
  int left, top, width, height;  // twips
  OperationId operation;         // buttons only
};

// Every control, in tab order; focus starts on the first.
inline constexpr std::array<WindowControl, 9> kWindowControls{{
    {ControlKind::kButton, "cmdViewFireWall", "ViewFireWall", 840, 1920, 1455, 615,
     OperationId::kQueryFireWall},
    {ControlKind::kButton, "cmdViewIGDNAT", "ViewIGDNAT", 3240, 1920, 1455, 615,
     OperationId::kQueryIGDNAT},
    {ControlKind::kButton, "cmdCfgFireWall", "CfgFireWall", 840, 240, 1455, 615,
     OperationId::kCfgFireWall},
    {ControlKind::kButton, "cmdCfgIGDNAT", "CfgIGDNAT", 3240, 240, 1455, 615,
     OperationId::kCfgIGDNAT},
    {ControlKind::kButton, "cmdClearFireWall", "ClearFireWall", 840, 1080, 1455, 615,
     OperationId::kClearFireWall},
    {ControlKind::kButton, "cmdClearIGDNAT", "ClearIGDNAT", 3240, 1080, 1455, 615,
     OperationId::kClearIGDNAT},
    {ControlKind::kSaveToPath, "txtSaveTo", "", 1440, 3960, 4215, 375, {}},
    {ControlKind::kSaveToBox, "chkSaveTo", "Save To", 360, 3960, 1095, 375, {}},
    {ControlKind::kButton, "cmdEnableUPNP", "EnableUPNP", 840, 2760, 1455, 615,
     OperationId::kEnableUPNPService},
}};

// What the logic asks of the drawn window.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  // The Save To row as it stands at the moment of asking; the path in UTF-8.
  virtual bool SaveToTicked() const = 0;
  virtual std::string SaveToPath() const = 0;
  // Shows that an operation runs (busy true) and that it has ended (busy false).
  virtual void SetBusy(bool busy) = 0;
};

// What one click came to: the operation's result document, or the message for a failure that
// escaped it, and what the operation told beyond its document.
struct ClickOutcome {
  OperationId operation{};
  std::string text;     // the result document (empty for an operation that escaped)
  std::string escaped;  // set when a failure escaped the operation
  std::vector<std::string> notices;
};

// What the main window does, free of any toolkit: a click runs its operation through the
// operation table, then drops, shows, or shows and saves the result document as the table
// says, with the notices the operation gave (passed-over steps, the firewall's own state) under
// it, in the words the command line prints them. A failure that escapes an operation is shown,
// so that the window goes on working.
class MainWindowLogic {
 public:
  // `notices` (may be null) is the sink that the operations were wired to tell.
  MainWindowLogic(Operations& operations, MessagePresenter& presenter, MainWindowView& view,
                  CollectedNotices* notices = nullptr)
      : operations_(operations), presenter_(presenter), view_(view), notices_(notices) {}

  // Runs the operation on this thread, busy meanwhile; every message is shown after the
  // busy indication has ended.
  void Click(OperationId operation);

  // The two halves of a click, for a window that runs the operation off its own thread:
  // Run touches neither the view nor the presenter and may run on any thread (one at a
  // time); Finish shows what it came to, on the window's thread.
  ClickOutcome Run(OperationId operation);
  void Finish(const ClickOutcome& outcome);

 private:
  // Saves the text to the Save To path when the box is ticked, reading both now; a document
  // that does not parse is never saved, and any failure to save is shown with the path.
  void SaveTo(const std::string& text);

  Operations& operations_;
  MessagePresenter& presenter_;
  MainWindowView& view_;
  CollectedNotices* notices_;
};

// The text a window shows for a result (or an escaped failure's message) and the notices of
// its operation: the text, then a blank line, "Notices:" and one line each.
std::string WithNotices(const std::string& text, const std::vector<std::string>& notices);

}  // namespace portwright
