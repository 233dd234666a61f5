#include "app/window/win32/message_box_windows.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "app/modes/modes.h"
#include "app/window/win32/dpi_windows.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {

// Pixels at 96 DPI, scaled to the box's DPI.
int Scaled(int pixels, unsigned dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

RECT WorkAreaNear(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  return monitor.rcWork;
}

// A plain message box wraps its text at about this part of the screen's width.
int WrapWidth(const RECT& work_area) {
  return (work_area.right - work_area.left) * 5 / 8;
}

// Whether MessageBoxW would show the text whole on the owner's screen: it wraps at words,
// cannot break a word wider than the box and grows with the text beyond the screen.
bool FitsPlainBox(const std::wstring& text, HWND owner) {
  const RECT work_area = WorkAreaNear(owner);
  const unsigned dpi = owner != nullptr ? DpiOfWindow(owner) : SystemDpi();
  const HFONT font = CreateMessageFont(dpi);
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old_font = font != nullptr ? SelectObject(dc, font) : nullptr;
  RECT bounds{0, 0, WrapWidth(work_area), 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds,
            DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  if (old_font != nullptr) SelectObject(dc, old_font);
  ReleaseDC(nullptr, dc);
  if (font != nullptr) DeleteObject(font);
  return bounds.right <= WrapWidth(work_area) &&
         !NeedsScrollingBox(bounds.bottom - bounds.top, work_area.bottom - work_area.top);
}

// The scrolling box: a dialog made from a template in memory, laid out in pixels once it
// knows its DPI.
class ScrollingBox {
 public:
  explicit ScrollingBox(const std::wstring& text) : text_(WithCrLf(text)) {}
  ScrollingBox(const ScrollingBox&) = delete;
  ScrollingBox& operator=(const ScrollingBox&) = delete;
  ~ScrollingBox() {
    if (font_ != nullptr) DeleteObject(font_);
  }

  void Run(HWND owner) {
    const std::vector<WORD> layout = Template();
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(layout.data()), owner,
        &ScrollingBox::DialogProc, reinterpret_cast<LPARAM>(this));
    if (result == -1 || result == 0) {
      throw FailureFromWin32(GetLastError(), "The message box could not be shown");
    }
  }

 private:
  static constexpr DWORD kStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

  static void Append(std::vector<WORD>& out, std::wstring_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  static void AppendDword(std::vector<WORD>& out, DWORD value) {
    out.push_back(LOWORD(value));
    out.push_back(HIWORD(value));
  }
  static void AppendItem(std::vector<WORD>& out, DWORD style, WORD id, WORD class_atom,
                         std::wstring_view text) {
    if (out.size() % 2 != 0) out.push_back(0);  // items start on a DWORD
    AppendDword(out, style);
    AppendDword(out, 0);                        // extended style
    out.insert(out.end(), {0, 0, 10, 10, id});  // placed in WM_INITDIALOG
    out.insert(out.end(), {0xFFFF, class_atom});
    Append(out, text);
    out.push_back(0);  // no creation data
  }

  // DLGTEMPLATE: style, extended style, item count, x, y, cx, cy, no menu, the dialog class,
  // the title; then the items.
  static std::vector<WORD> Template() {
    std::vector<WORD> out;
    AppendDword(out, kStyle);
    AppendDword(out, 0);
    out.insert(out.end(), {2, 0, 0, 200, 100, 0, 0});
    Append(out, Utf8ToWide(kApplicationTitle));
    AppendItem(out,
               WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE |
                   ES_READONLY | ES_AUTOVSCROLL,
               kMessageTextId, 0x0081, L"");
    AppendItem(out, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 0x0080, L"OK");
    return out;
  }

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      return reinterpret_cast<ScrollingBox*>(lparam)->Init(dialog);
    }
    auto* box = reinterpret_cast<ScrollingBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (box == nullptr) return FALSE;
    switch (message) {
      case WM_COMMAND:
        // Escape and the close button answer like OK: there is nothing else to answer.
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        break;
      case WM_SIZE:
        box->Arrange();
        return TRUE;
      case WM_DPICHANGED: {
        box->SetFont(HIWORD(wparam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(dialog, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
      }
      default:
        break;
    }
    return FALSE;
  }

  INT_PTR Init(HWND dialog) {
    dialog_ = dialog;
    const HWND edit = GetDlgItem(dialog_, kMessageTextId);
    const unsigned dpi = DpiOfWindow(dialog_);
    SetFont(dpi);

    const HWND owner = GetWindow(dialog_, GW_OWNER);
    const RECT work = WorkAreaNear(owner != nullptr ? owner : dialog_);
    const int work_width = work.right - work.left;
    const int work_height = work.bottom - work.top;
    const SIZE text_size = Measure(edit);
    const int chrome = Scaled(2 * kMargin + 40, dpi);  // margins, borders and the scroll bar
    const int least_width = Scaled(420, dpi);
    const int width =
        std::clamp(static_cast<int>(text_size.cx) + chrome, least_width,
                   std::max(least_width, std::min(work_width * 3 / 4, Scaled(1000, dpi))));
    const int least_height = Scaled(240, dpi);
    const int height =
        std::clamp(static_cast<int>(text_size.cy) + Scaled(3 * kMargin + kButtonHeight + 8, dpi),
                   least_height, std::max(least_height, work_height * 7 / 10));
    RECT frame{0, 0, width, height};
    AdjustFrameForDpi(frame, kStyle, static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)),
                      dpi);
    const int frame_width = frame.right - frame.left;
    const int frame_height = frame.bottom - frame.top;
    SetWindowPos(dialog_, nullptr, work.left + (work_width - frame_width) / 2,
                 work.top + (work_height - frame_height) / 2, frame_width, frame_height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    Arrange();
    // The text goes in last, once the field has its font and its size: the field wraps its
    // lines anew at every change of either, and wrapping thousands of lines at the template's
    // width of a few pixels (a row per character or two) took half a minute under Wine.
    // Without a limit of its own an edit control stops at 32,767 characters.
    SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
    SetWindowTextW(edit, text_.c_str());
    // The OK button takes the focus, so that the text is not selected whole on opening.
    SetFocus(GetDlgItem(dialog_, IDOK));
    return FALSE;
  }

  void SetFont(unsigned dpi) {
    const HFONT font = CreateMessageFont(dpi);
    if (font == nullptr) return;
    for (const int id : {kMessageTextId, static_cast<int>(IDOK)}) {
      SendDlgItemMessageW(dialog_, id, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
  }

  // The widest line (up to the screen's width) and the height of all lines, in the font.
  SIZE Measure(HWND edit) const {
    const HDC dc = GetDC(edit);
    const HGDIOBJ old_font = font_ != nullptr ? SelectObject(dc, font_) : nullptr;
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int limit = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    LONG widest = 0;
    LONG lines = 0;
    std::size_t start = 0;
    while (start <= text_.size()) {
      std::size_t end = text_.find(L"\r\n", start);
      if (end == std::wstring::npos) end = text_.size();
      if (widest < limit) {
        SIZE line{};
        GetTextExtentPoint32W(dc, text_.c_str() + start,
                              static_cast<int>(std::min<std::size_t>(end - start, 4096)), &line);
        widest = std::max(widest, line.cx);
      }
      ++lines;
      start = end + 2;
    }
    if (old_font != nullptr) SelectObject(dc, old_font);
    ReleaseDC(edit, dc);
    return {widest, lines * metrics.tmHeight};
  }

  void Arrange() {
    RECT client;
    GetClientRect(dialog_, &client);
    const unsigned dpi = DpiOfWindow(dialog_);
    const int margin = Scaled(kMargin, dpi);
    const int button_width = Scaled(kButtonWidth, dpi);
    const int button_height = Scaled(kButtonHeight, dpi);
    const int button_top = client.bottom - margin - button_height;
    SetWindowPos(GetDlgItem(dialog_, kMessageTextId), nullptr, margin, margin,
                 std::max(0L, client.right - 2 * margin), std::max(0, button_top - 2 * margin),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(GetDlgItem(dialog_, IDOK), nullptr, (client.right - button_width) / 2, button_top,
                 button_width, button_height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  static constexpr int kMargin = 11;
  static constexpr int kButtonWidth = 88;
  static constexpr int kButtonHeight = 26;

  std::wstring text_;
  HWND dialog_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace

std::wstring WithCrLf(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool NeedsScrollingBox(int text_height, int work_area_height) {
  return text_height > work_area_height * 6 / 10;
}

void WindowsMessageBox::Show(std::string_view text) {
  const std::wstring wide = Utf8ToWide(text);
  const HWND owner = GetActiveWindow();
  if (!FitsPlainBox(wide, owner)) {
    ScrollingBox(wide).Run(owner);
    return;
  }
  const std::wstring title = Utf8ToWide(kApplicationTitle);
  if (MessageBoxW(owner, wide.c_str(), title.c_str(), MB_OK | MB_SETFOREGROUND) == 0) {
    throw FailureFromWin32(GetLastError(), "The message box could not be shown");
  }
}

}  // namespace portwright
