#include "app/window/win32/frm_main_windows.h"

#include <commctrl.h>

#include <exception>
#include <utility>

#include "app/modes/modes.h"
#include "app/window/win32/dpi_windows.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
// WM_GETDPISCALEDSIZE of Windows 10 (1703 on), which the headers show only to builds for it.
constexpr UINT kGetDpiScaledSize = 0x02E4;
// Posted by the worker thread when its operation has ended.
constexpr UINT kOperationEnded = WM_APP + 1;

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  if (GetClassInfoExW(instance, kFrmMainClass, &window_class)) return;
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's icon (resource 1) in the title bar and the task bar; none in a program that
  // carries no icon.
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kFrmMainClass;
  if (RegisterClassExW(&window_class) == 0) {
    throw FailureFromWin32(GetLastError(), "The main window's class could not be registered");
  }
}

}  // namespace

int TwipsToPixels(int twips, unsigned dpi) {
  return MulDiv(twips, static_cast<int>(dpi), 1440);
}

FrmMain::FrmMain(Operations& operations, MessagePresenter& presenter, bool ends_program,
                 CollectedNotices* notices)
    : logic_(operations, presenter, *this, notices), ends_program_(ends_program) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterWindowClass(instance, &FrmMain::WindowProc);
  // Created at a provisional size: its DPI, and so its size, is known once it is on a monitor.
  const std::wstring caption = Utf8ToWide(kWindowCaption);
  if (CreateWindowExW(kWindowExStyle, kFrmMainClass, caption.c_str(), kWindowStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance,
                      this) == nullptr) {
    throw FailureFromWin32(GetLastError(), "The main window could not be created");
  }
  try {
    CreateControls();
  } catch (...) {
    // No destructor runs for a constructor that throws, and the window must not outlive this;
    // nor may its end quit the message box that reports the failure.
    ends_program_ = false;
    DestroyWindow(hwnd_);
    throw;
  }
  const unsigned dpi = DpiOfWindow(hwnd_);
  const SIZE size = WindowSizeFor(dpi);
  SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Arrange(dpi);
}

FrmMain::~FrmMain() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  // A window closed while its operation runs ends once the operation has; its result is not
  // shown, as there is no window left to show it over.
  if (worker_.joinable()) worker_.join();
  if (font_ != nullptr) DeleteObject(font_);
}

void FrmMain::CreateControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Creation order is the tab order: the dialog manager walks the children in Z order.
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const WindowControl& control = kWindowControls[i];
    const wchar_t* window_class = WC_BUTTONW;
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    DWORD ex_style = 0;
    std::wstring text = Utf8ToWide(control.caption);
    switch (control.kind) {
      case ControlKind::kButton:
        style |= BS_PUSHBUTTON;
        break;
      case ControlKind::kSaveToPath:
        window_class = WC_EDITW;
        style |= ES_AUTOHSCROLL;
        ex_style |= WS_EX_CLIENTEDGE;
        text = kDefaultSaveToPath;
        break;
      case ControlKind::kSaveToBox:
        style |= BS_AUTOCHECKBOX;
        break;
    }
    const HWND child = CreateWindowExW(
        ex_style, window_class, text.c_str(), style, 0, 0, 0, 0, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + static_cast<int>(i))),
        instance, nullptr);
    if (child == nullptr) {
      throw FailureFromWin32(GetLastError(),
                             "The control " + std::string(control.name) + " could not be created");
    }
    controls_[i] = child;
    if (control.kind == ControlKind::kSaveToPath) txt_save_to_ = child;
    if (control.kind == ControlKind::kSaveToBox) chk_save_to_ = child;
  }
  last_focus_ = controls_[0];
}

SIZE FrmMain::WindowSizeFor(unsigned dpi) const {
  RECT frame{0, 0, TwipsToPixels(kWindowWidthTwips, dpi), TwipsToPixels(kWindowHeightTwips, dpi)};
  AdjustFrameForDpi(frame, kWindowStyle, kWindowExStyle, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

void FrmMain::Arrange(unsigned dpi) {
  const HFONT font = CreateMessageFont(dpi);
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const WindowControl& control = kWindowControls[i];
    SetWindowPos(controls_[i], nullptr, TwipsToPixels(control.left, dpi),
                 TwipsToPixels(control.top, dpi), TwipsToPixels(control.width, dpi),
                 TwipsToPixels(control.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    if (font != nullptr)
      SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // The controls hold the old font until they have the new one.
  if (font != nullptr) {
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
  }
}

void FrmMain::Show(int show_command) {
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  SetFocus(controls_[0]);
}

bool FrmMain::PreTranslate(MSG& message) {
  return hwnd_ != nullptr && IsDialogMessageW(hwnd_, &message);
}

LRESULT CALLBACK FrmMain::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* window = static_cast<FrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    window->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
  }
  auto* window = reinterpret_cast<FrmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (window == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->Handle(message, wparam, lparam);
}

LRESULT FrmMain::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      // The dialog manager turns Enter into IDOK when the window (not being a dialog) names no
      // default button; Enter on a focused button presses that button.
      if (LOWORD(wparam) == IDOK && HIWORD(wparam) == BN_CLICKED) {
        const HWND focus = GetFocus();
        for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
          if (focus != nullptr && focus == controls_[i] &&
              kWindowControls[i].kind == ControlKind::kButton) {
            SendMessageW(focus, BM_CLICK, 0, 0);
          }
        }
        return 0;
      }
      const int index = LOWORD(wparam) - kFirstControlId;
      if (HIWORD(wparam) == BN_CLICKED && index >= 0 &&
          index < static_cast<int>(kWindowControls.size()) &&
          kWindowControls[static_cast<std::size_t>(index)].kind == ControlKind::kButton) {
        StartOperation(kWindowControls[static_cast<std::size_t>(index)].operation);
        return 0;
      }
      break;
    }
    case kOperationEnded:
      EndOperation();
      return 0;
    case WM_ACTIVATE:
      // A window that is not a dialog keeps its own focus across activations.
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd_, focus)) last_focus_ = focus;
      } else if (last_focus_ != nullptr) {
        SetFocus(last_focus_);
      }
      return 0;
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case kGetDpiScaledSize: {
      // The client area, not the whole window, scales with the DPI.
      *reinterpret_cast<SIZE*>(lparam) = WindowSizeFor(static_cast<unsigned>(wparam));
      return TRUE;
    }
    case WM_DPICHANGED: {
      const unsigned dpi = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      const SIZE size = WindowSizeFor(dpi);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Arrange(dpi);
      return 0;
    }
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      std::fill(std::begin(controls_), std::end(controls_), nullptr);
      chk_save_to_ = txt_save_to_ = last_focus_ = nullptr;
      if (ends_program_) PostQuitMessage(0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

bool FrmMain::SaveToTicked() const {
  return chk_save_to_ != nullptr && SendMessageW(chk_save_to_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::string FrmMain::SaveToPath() const {
  if (txt_save_to_ == nullptr) return {};
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(txt_save_to_)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(txt_save_to_, text.data(), static_cast<int>(text.size()))));
  return WideToUtf8(text);
}

void FrmMain::StartOperation(OperationId operation) {
  if (busy_ || worker_.joinable()) return;
  SetBusy(true);
  const HWND window = hwnd_;
  try {
    worker_ = std::thread([this, window, operation] {
      ClickOutcome outcome = logic_.Run(operation);
      {
        const std::lock_guard lock(ended_mutex_);
        ended_ = std::move(outcome);
      }
      PostMessageW(window, kOperationEnded, 0, 0);
    });
  } catch (const std::exception&) {
    // No thread to be had: the operation runs here, as it did before there were threads.
    SetBusy(false);
    logic_.Click(operation);
  }
}

void FrmMain::EndOperation() {
  if (worker_.joinable()) worker_.join();
  std::optional<ClickOutcome> outcome;
  {
    const std::lock_guard lock(ended_mutex_);
    outcome = std::exchange(ended_, std::nullopt);
  }
  SetBusy(false);
  if (outcome) logic_.Finish(*outcome);
}

void FrmMain::SetBusy(bool busy) {
  if (busy) {
    // A disabled button loses the focus; it comes back to where it was.
    const HWND focus = GetFocus();
    if (focus != nullptr && IsChild(hwnd_, focus)) last_focus_ = focus;
  }
  busy_ = busy;
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    if (controls_[i] != nullptr && kWindowControls[i].kind == ControlKind::kButton) {
      EnableWindow(controls_[i], busy ? FALSE : TRUE);
    }
  }
  if (!busy && last_focus_ != nullptr && GetActiveWindow() == hwnd_) SetFocus(last_focus_);
  SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

int RunMessageLoop(FrmMain& window) {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    if (window.PreTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (got < 0) throw FailureFromWin32(GetLastError(), "The window's message loop failed");
  return static_cast<int>(message.wParam);
}

}  // namespace portwright
