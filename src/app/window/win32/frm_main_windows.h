#pragma once

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/window/main_window_logic.h"
#include "app/window/message_presenter.h"
#include "operations/operations.h"

namespace portwright {

// The window class of the main window; its controls carry the ids below, so that tests and
// automation find them without relying on captions.
inline constexpr wchar_t kFrmMainClass[] = L"FrmMain";
// Control i of kWindowControls has the id kFirstControlId + i.
inline constexpr int kFirstControlId = 100;

// The Save To path the window starts with.
inline constexpr wchar_t kDefaultSaveToPath[] = L"C:\\Result.xml";

// Twips to pixels at `dpi` pixels per inch: 15 twips per pixel at 96, proportionally more
// pixels on denser screens.
int TwipsToPixels(int twips, unsigned dpi);

// The main window drawn with Win32: the controls of kWindowControls in tab order. A click (or
// Enter on a focused button) runs the operation through MainWindowLogic on a thread of its
// own, with the buttons disabled, so that the window keeps answering; when it has ended, the
// result is shown through the presenter. Created hidden; Show() brings it up with the focus on
// the first control.
class FrmMain final : private MainWindowView {
 public:
  // With `ends_program`, closing the window posts WM_QUIT. `notices` (may be null) is the sink
  // the operations tell; what it hears during an operation is shown with its result. Throws
  // Failure when the window cannot be created.
  FrmMain(Operations& operations, MessagePresenter& presenter, bool ends_program,
          CollectedNotices* notices = nullptr);
  ~FrmMain() override;
  FrmMain(const FrmMain&) = delete;
  FrmMain& operator=(const FrmMain&) = delete;

  HWND hwnd() const { return hwnd_; }
  // Whether an operation is running.
  bool busy() const { return busy_; }
  // Whether the window still exists (the user may have closed it).
  bool open() const { return hwnd_ != nullptr; }
  void Show(int show_command);
  // Hands keyboard navigation (Tab, arrows, Enter, Space) to the window's controls; true
  // when the message was used. For the message loop, before TranslateMessage.
  bool PreTranslate(MSG& message);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  // Places the window's controls and sets their font for the given DPI.
  void Arrange(unsigned dpi);
  SIZE WindowSizeFor(unsigned dpi) const;
  // Starts the operation on the worker thread, unless one is running.
  void StartOperation(OperationId operation);
  // Takes what the worker's operation came to and shows it.
  void EndOperation();

  bool SaveToTicked() const override;
  std::string SaveToPath() const override;
  void SetBusy(bool busy) override;

  MainWindowLogic logic_;
  bool ends_program_;
  HWND hwnd_ = nullptr;
  HWND controls_[kWindowControls.size()] = {};
  HWND chk_save_to_ = nullptr;
  HWND txt_save_to_ = nullptr;
  HFONT font_ = nullptr;
  HWND last_focus_ = nullptr;
  bool busy_ = false;
  // The running operation, and what it came to once it has ended.
  std::thread worker_;
  std::mutex ended_mutex_;
  std::optional<ClickOutcome> ended_;
};

// Runs the program's message loop until the window is closed; returns the exit status.
int RunMessageLoop(FrmMain& window);

}  // namespace portwright
