// The build targets Windows 7; these tests run where the per-monitor DPI functions exist
// (Wine, Windows 10), and ask for them.
#undef WINVER
#undef _WIN32_WINNT
// Both values have to be set before windows.h is included, because the header reads them at that
// point to decide which DPI functions it declares.
#define WINVER 0x0A00
#define _WIN32_WINNT 0x0A00
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/modes/modes.h"
#include "app/window/win32/dpi_windows.h"
#include "app/window/win32/frm_main_windows.h"
#include "app/window/win32/message_box_windows.h"
#include "core/utf16_windows.h"
#include "fakes/fake_operations.h"
#include "fakes/recording_presenter.h"
#include "window_probe.h"

namespace portwright {
namespace {

using namespace std::chrono_literals;
using fakes::FakeOperations;
using fakes::RecordingPresenter;

// Holds a real main window together with the fakes it works on. The order of the members matters:
// the window takes references to the other three, so it is built last and destroyed first, and an
// operation that its destructor still waits for can go on using them.
struct Window {
  FakeOperations operations;
  RecordingPresenter presenter;
  CollectedNotices notices;
  FrmMain window{operations, presenter, /*ends_program=*/false, &notices};

  Window() {
    window.Show(SW_SHOWNORMAL);
    // GetFocus answers null unless the focus belongs to the calling thread, so the tests that
    // compare it with a control need this window in front.
    SetForegroundWindow(window.hwnd());
    probe::Pump();
  }
  HWND control(std::size_t index) const {
    // Control ids run on from kFirstControlId in the order of kWindowControls, so a table index is
    // all that is needed to find a control. GetDlgItem gives null for an id that no child has.
    return GetDlgItem(window.hwnd(), kFirstControlId + static_cast<int>(index));
  }
  // Operations run off the window's thread: keeps the window answering until the one that
  // runs has ended and its result is shown.
  bool WaitUntilIdle() {
    return probe::WaitUntil([&] { return !window.busy(); }, 10s);
  }
};

// An unknown name gives kWindowControls.size(), one past the last entry, so a result that may be a
// miss must not be used to index the table.
std::size_t IndexOf(std::string_view name) {
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    if (kWindowControls[i].name == name) return i;
  }
  return kWindowControls.size();
}

TEST(Win32Window, IsTheFrmMainClassWithItsCaption) {
  Window w;
  EXPECT_EQ(probe::ClassName(w.window.hwnd()), L"FrmMain");
  EXPECT_EQ(probe::WindowText(w.window.hwnd()), L"Firewall and IGD NAT Configuration");
  EXPECT_TRUE(IsWindowVisible(w.window.hwnd()));
}

TEST(Win32Window, IsAwareOfEachMonitorsDpiAndUsesThemedControls) {
  Window w;
  // The conversion to the plain awareness value gives the same answer for both versions of
  // per-monitor awareness, so this holds whichever of them the window runs with.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(w.window.hwnd())),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // Common controls 6 come only through the manifest, from the side-by-side assembly (which
  // Wine's copy of the library does not tell by its version number).
  const HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
  // GetModuleHandleW finds a library only if it is already loaded and loads nothing itself, so
  // null here means that the window brought in no common controls at all.
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(comctl, path, MAX_PATH);
  EXPECT_NE(StrStrIW(path, L"microsoft.windows.common-controls_"), nullptr) << WideToUtf8(path);
}

TEST(Win32Window, TwipsBecomePixelsAtTheMonitorsDpi) {
  struct Case {
    int twips;
    unsigned dpi;
    int pixels;
  };
  // A twip is 1/1440 inch, so pixels are twips * dpi / 1440, rounded to the nearest with halves
  // going up: 4755 at 120 DPI is 396.25 and gives 396, while 615 at 144 DPI is 61.5 and gives 62.
  const Case cases[] = {
      {6015, 96, 401},  {4755, 96, 317},  {840, 96, 56},    {1455, 96, 97},
      {6015, 120, 501}, {4755, 120, 396}, {6015, 144, 602}, {615, 144, 62},
      {6015, 192, 802}, {4755, 192, 634}, {375, 192, 50},   {0, 144, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TwipsToPixels(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
  }
}

TEST(Win32Window, ClientAreaAndControlsFollowTheLayoutAtTheWindowsDpi) {
  Window w;
  const unsigned dpi = DpiOfWindow(w.window.hwnd());
  RECT client;
  GetClientRect(w.window.hwnd(), &client);
  EXPECT_EQ(client.right, TwipsToPixels(kWindowWidthTwips, dpi));
  EXPECT_EQ(client.bottom, TwipsToPixels(kWindowHeightTwips, dpi));
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const WindowControl& c = kWindowControls[i];
    const RECT rect = probe::RectInParent(w.control(i));
    EXPECT_EQ(rect.left, TwipsToPixels(c.left, dpi)) << c.name;
    EXPECT_EQ(rect.top, TwipsToPixels(c.top, dpi)) << c.name;
    // Width and height are converted by themselves, not taken as the difference of two rounded
    // edges, so controls of equal twips get equal pixels wherever they stand.
    EXPECT_EQ(rect.right - rect.left, TwipsToPixels(c.width, dpi)) << c.name;
    EXPECT_EQ(rect.bottom - rect.top, TwipsToPixels(c.height, dpi)) << c.name;
  }
}

TEST(Win32Window, ControlsSitAtTheirPixelsAt96Dpi) {
  Window w;
  // The numbers below hold only at 96 DPI, where 15 twips make one pixel: 6015 / 15 = 401 and 4755
  // / 15 = 317.
  if (DpiOfWindow(w.window.hwnd()) != 96) GTEST_SKIP() << "the screen is not at 96 DPI";
  RECT client;
  GetClientRect(w.window.hwnd(), &client);
  EXPECT_EQ(client.right, 401);
  EXPECT_EQ(client.bottom, 317);
  struct Expected {
    const char* name;
    const wchar_t* kind;
    const wchar_t* text;
    RECT rect;  // left, top, right, bottom in client pixels
  };
  const Expected expected[] = {
      {"cmdViewFireWall", L"Button", L"ViewFireWall", {56, 128, 153, 169}},
      {"cmdViewIGDNAT", L"Button", L"ViewIGDNAT", {216, 128, 313, 169}},
      {"cmdCfgFireWall", L"Button", L"CfgFireWall", {56, 16, 153, 57}},
      {"cmdCfgIGDNAT", L"Button", L"CfgIGDNAT", {216, 16, 313, 57}},
      {"cmdClearFireWall", L"Button", L"ClearFireWall", {56, 72, 153, 113}},
      {"cmdClearIGDNAT", L"Button", L"ClearIGDNAT", {216, 72, 313, 113}},
      {"txtSaveTo", L"Edit", L"C:\\Result.xml", {96, 264, 377, 289}},
      {"chkSaveTo", L"Button", L"Save To", {24, 264, 97, 289}},
      {"cmdEnableUPNP", L"Button", L"EnableUPNP", {56, 184, 153, 225}},
  };
  for (const Expected& e : expected) {
    const HWND control = w.control(IndexOf(e.name));
    // A misspelt name ends up here as a null handle, and the assertion stops the test before the
    // probes are asked about it.
    ASSERT_NE(control, nullptr) << e.name;
    // Window class names do not depend on case, so the comparison does not either.
    EXPECT_EQ(_wcsicmp(probe::ClassName(control).c_str(), e.kind), 0) << e.name;
    EXPECT_EQ(probe::WindowText(control), e.text) << e.name;
    const RECT rect = probe::RectInParent(control);
    EXPECT_EQ(rect.left, e.rect.left) << e.name;
    EXPECT_EQ(rect.top, e.rect.top) << e.name;
    EXPECT_EQ(rect.right, e.rect.right) << e.name;
    EXPECT_EQ(rect.bottom, e.rect.bottom) << e.name;
  }
}

TEST(Win32Window, ControlsAreOfTheirKindAndStartAsTheWindowSays) {
  Window w;
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const WindowControl& c = kWindowControls[i];
    const LONG_PTR style = GetWindowLongPtrW(w.control(i), GWL_STYLE);
    EXPECT_TRUE(style & WS_TABSTOP) << c.name;
    EXPECT_TRUE(style & WS_VISIBLE) << c.name;
    switch (c.kind) {
      case ControlKind::kButton:
        // The button type is a number in the low bits, not a set of flags, and BS_PUSHBUTTON is 0.
        // Only masking and comparing can recognise it.
        EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON) << c.name;
        break;
      case ControlKind::kSaveToBox:
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX) << c.name;
        EXPECT_EQ(SendMessageW(w.control(i), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        break;
      case ControlKind::kSaveToPath:
        EXPECT_FALSE(style & ES_MULTILINE);
        EXPECT_FALSE(style & ES_READONLY);
        EXPECT_EQ(probe::WindowText(w.control(i)), L"C:\\Result.xml");
        break;
    }
  }
}

TEST(Win32Window, TabOrderIsTheLayoutsOrderAndFocusStartsOnViewFireWall) {
  Window w;
  EXPECT_EQ(GetFocus(), w.control(IndexOf("cmdViewFireWall")));
  // The dialog manager's order, and the Tab key through the window's own message handling.
  HWND at = w.control(0);
  // The last round has i equal to the number of controls, so next becomes 0 and the step from the
  // last control back to the first is checked too. Tab moves on from the focus, so the loop also
  // relies on cmdViewFireWall, focused at the start, being control 0.
  for (std::size_t i = 1; i <= kWindowControls.size(); ++i) {
    const std::size_t next = i % kWindowControls.size();
    at = GetNextDlgTabItem(w.window.hwnd(), at, FALSE);
    EXPECT_EQ(at, w.control(next)) << "after " << kWindowControls[i - 1].name;

    // The message is made by hand and given straight to PreTranslate, as a message loop would do
    // before dispatching it. It names the focused control because that is where a real key press
    // would arrive.
    MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(w.window.PreTranslate(tab));
    EXPECT_EQ(GetFocus(), w.control(next)) << "Tab after " << kWindowControls[i - 1].name;
  }
}

TEST(Win32Window, EachButtonRunsItsOperationAndShowsWhatTheTableSays) {
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const WindowControl& c = kWindowControls[i];
    if (c.kind != ControlKind::kButton) continue;
    Window w;
    const OperationEntry& entry = EntryOf(c.operation);
    const std::string text = "<Quorvel><Result>" + std::string(entry.name) + "</Result></Quorvel>";
    // Each operation gets a text with its own name in it, so a button wired to the wrong operation
    // shows up in the presenter as well as in the log.
    w.operations.texts[std::string(entry.name)] = text;
    SendMessageW(w.control(i), BM_CLICK, 0, 0);
    ASSERT_TRUE(w.WaitUntilIdle()) << c.name;
    EXPECT_EQ(w.operations.log().calls(), std::vector<std::string>{std::string(entry.name)})
        << c.name;
    // An operation marked kDrop still has to run and be logged, but its result must not reach the
    // presenter.
    const std::vector<std::string> shown = entry.window_after == WindowAfter::kDrop
                                               ? std::vector<std::string>{}
                                               : std::vector<std::string>{text};
    EXPECT_EQ(w.presenter.shown, shown) << c.name;
  }
}

TEST(Win32Window, SaveToWritesTheResultToTheTypedPathOnlyWhenTicked) {
  // The accented letters and the tick mark in folder and file name would be lost if the path went
  // through a narrow code page on its way from the text box to the file.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / L"portwright-window-\u00e9t\u00e9";
  // A file left by an earlier run that broke off would make the unticked round find one that it
  // did not write.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / L"R\u00e9sultat \u2713.xml";
  // The unticked round has to come first: it expects no file, and the ticked one leaves the file
  // that is read after the loop.
  for (const bool ticked : {false, true}) {
    Window w;
    SetWindowTextW(w.control(IndexOf("txtSaveTo")), file.wstring().c_str());
    if (ticked) SendMessageW(w.control(IndexOf("chkSaveTo")), BM_CLICK, 0, 0);
    SendMessageW(w.control(IndexOf("cmdViewIGDNAT")), BM_CLICK, 0, 0);
    ASSERT_TRUE(w.WaitUntilIdle());
    EXPECT_EQ(w.presenter.shown, std::vector<std::string>{fakes::kOkDocument}) << ticked;
    EXPECT_EQ(std::filesystem::exists(file), ticked);
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_NE(content.str().find("<Result>OK</Result>"), std::string::npos) << content.str();
  // Windows does not delete a file while this stream holds it open, so it is closed before the
  // folder is removed.
  in.close();
  std::filesystem::remove_all(folder);
}

// On a plain window the dialog manager turns Enter into IDOK; it must press the focused button.
TEST(Win32Window, EnterPressesTheFocusedButton) {
  for (const std::string_view name : {"cmdViewFireWall", "cmdCfgIGDNAT", "cmdEnableUPNP"}) {
    Window w;
    const std::size_t index = IndexOf(name);
    SetFocus(w.control(index));
    MSG enter{GetFocus(), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(w.window.PreTranslate(enter)) << name;
    // A true answer from PreTranslate says only that the key was handled. Waiting for the log
    // entry first matters because WaitUntilIdle returns at once when no operation has begun yet.
    EXPECT_TRUE(probe::WaitUntil([&] { return !w.operations.log().calls().empty(); }, 5s))
        << "Enter on " << name << " ran nothing";
    ASSERT_TRUE(w.WaitUntilIdle());
    const OperationEntry& entry = EntryOf(kWindowControls[index].operation);
    EXPECT_EQ(w.operations.log().calls(), std::vector<std::string>{std::string(entry.name)})
        << name;
  }
  // Enter in the Save To box runs nothing.
  Window w;
  SetFocus(w.control(IndexOf("txtSaveTo")));
  MSG enter{GetFocus(), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  w.window.PreTranslate(enter);
  probe::Pump();
  EXPECT_TRUE(w.operations.log().calls().empty());
}

// A long operation runs off the window's thread: the window keeps answering (no "Not
// Responding"), its buttons are disabled meanwhile, and the result is shown when it ends.
TEST(Win32Window, ALongOperationLeavesTheWindowAnsweringWithItsButtonsDisabled) {
  Window w;
  // These are shared between the test's thread and the operation's, hence atomic. The operation
  // sets running when it has begun, the test sets release to let it go on, and released records
  // whether it ended through that or through the time limit.
  std::atomic<bool> release = false, running = false, released = false;
  w.operations.during = [&] {
    running = true;
    // Bounded, so that a window that waits for its operation cannot hang the test.
    released = probe::WaitUntil([&] { return release.load(); }, 5s);
  };
  const std::size_t index = IndexOf("cmdCfgFireWall");
  SetFocus(w.control(index));
  const auto before = std::chrono::steady_clock::now();
  SendMessageW(w.control(index), BM_CLICK, 0, 0);
  // If the operation ran inside the click, it would sit out its 5 s wait for release, which nobody
  // could set, and so exceed these 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "the click waited for the operation";
  // The checks that follow describe the window during an operation, so they must not start before
  // the operation has.
  ASSERT_TRUE(probe::WaitUntil([&] { return running.load(); }, 5s));
  EXPECT_TRUE(w.window.busy());
  // The window answers its messages while the operation runs.
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(w.window.hwnd(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer),
            0);
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const bool button = kWindowControls[i].kind == ControlKind::kButton;
    // Only the push buttons are disabled; the Save To box and its path stay usable. Comparing with
    // FALSE turns the BOOL, which may be any nonzero number, into a bool.
    EXPECT_EQ(IsWindowEnabled(w.control(i)) != FALSE, !button) << kWindowControls[i].name;
  }
  // A second click meanwhile starts nothing.
  SendMessageW(w.window.hwnd(), WM_COMMAND, MAKEWPARAM(kFirstControlId + index, BN_CLICKED),
               reinterpret_cast<LPARAM>(w.control(index)));
  EXPECT_TRUE(w.presenter.shown.empty());
  release = true;
  ASSERT_TRUE(w.WaitUntilIdle());
  EXPECT_TRUE(released.load()) << "the operation was not let run to its end";
  EXPECT_EQ(w.operations.log().calls(), std::vector<std::string>{"CfgFireWall"});
  EXPECT_EQ(w.presenter.shown, std::vector<std::string>{fakes::kOkDocument});
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    EXPECT_TRUE(IsWindowEnabled(w.control(i))) << kWindowControls[i].name;
  }
  // The button that had the focus was disabled during the operation, so enabling it again is not
  // enough: the keyboard user must find the focus where it was.
  EXPECT_EQ(GetFocus(), w.control(index)) << "the focus is back on the button";
}

// What an operation passed over is shown under its result, as standard error says it.
TEST(Win32Window, WhatTheOperationToldIsShownWithItsResult) {
  Window w;
  const std::string told = "CfgFireWall: FwOpenPort line 1 \"Web\": passed over adding the entry";
  // The notice is given from inside the operation, through the same collector that the fixture
  // handed to the window. The window then adds it below the document after a "Notices:" line.
  w.operations.during = [&] { w.notices.Notice(told); };
  SendMessageW(w.control(IndexOf("cmdCfgFireWall")), BM_CLICK, 0, 0);
  ASSERT_TRUE(w.WaitUntilIdle());
  EXPECT_EQ(w.presenter.shown,
            std::vector<std::string>{std::string(fakes::kOkDocument) + "\nNotices:\n" + told});
}

// Closed while its operation runs, the window goes at once; its owner's end waits for the
// operation, and nothing is shown over a window that is gone.
TEST(Win32Window, ClosedWhileAnOperationRunsItEndsWhenTheOperationHas) {
  // Held by pointer so that the test decides when the owner ends, which has to be after the close
  // and after the release.
  auto w = std::make_unique<Window>();
  std::atomic<bool> release = false, running = false;
  w->operations.during = [&] {
    running = true;
    probe::WaitUntil([&] { return release.load(); }, 5s);
  };
  SendMessageW(w->control(IndexOf("cmdViewFireWall")), BM_CLICK, 0, 0);
  ASSERT_TRUE(probe::WaitUntil([&] { return running.load(); }, 5s));
  SendMessageW(w->window.hwnd(), WM_CLOSE, 0, 0);
  // The operation is still held at this point, so the window must have closed without waiting for
  // it.
  EXPECT_FALSE(w->window.open());
  probe::Pump();
  EXPECT_TRUE(w->presenter.shown.empty());
  // Set before the reset, which waits for the operation and would otherwise last until its 5 s
  // limit. That wait also ends the use of the two flags before they go out of scope.
  release = true;
  w.reset();  // waits for the operation, and touches no window
}

TEST(Win32Window, ClosingTheWindowLeavesTheOwnerAbleToDestroyIt) {
  auto w = std::make_unique<Window>();
  SendMessageW(w->window.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(w->window.open());
  w.reset();  // must not touch the destroyed window
}

// Runs `show` on this thread and, from a second one, reads the box it opens and clicks OK.
probe::SeenBox ShowAndClose(const std::function<void()>& show) {
  // Taken here because inside the watcher the same call would give the watcher's own id, and the
  // search needs the thread that opens the box.
  const DWORD thread = GetCurrentThreadId();
  std::atomic<bool> returned = false;
  probe::SeenBox seen;
  // A message box keeps its caller inside show() until it is closed, so a second thread has to
  // find it, read it and press OK.
  std::thread watcher([&] {
    HWND box = nullptr;
    const bool found = probe::WaitUntil(
        [&] {
          // If show() came back without opening a box, there is nothing left to look for, and the
          // watcher need not use up its 10 s.
          if (returned) return true;
          EnumThreadWindows(
              thread,
              [](HWND window, LPARAM found_box) -> BOOL {
                // "#32770" is the system's class for dialogs, message boxes among them. The
                // callback must be a plain function and cannot capture, so the handle goes out
                // through the LPARAM.
                if (IsWindowVisible(window) && probe::ClassName(window) == L"#32770") {
                  *reinterpret_cast<HWND*>(found_box) = window;
                  return FALSE;
                }
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&box));
          return box != nullptr;
        },
        10s);
    // No box is left to read here, so seen keeps its default values and the caller's expectations
    // judge those.
    if (returned) return;
    if (!found) {
      // The box never came, or came and cannot be closed: nothing would end the test.
      std::fputs("no message box appeared within 10 s\n", stderr);
      // TerminateProcess ends the process without flushing the C streams, so the message is pushed
      // out first.
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    // Read before the click, since OK destroys the box.
    seen = probe::Inspect(box);
    probe::ClickOk(box);
  });
  show();
  returned = true;
  // The join is what makes seen complete and free to read without a lock; a thread destroyed while
  // still joinable would end the program.
  watcher.join();
  return seen;
}

TEST(Win32MessageBox, ShowsTheTextWithOneOkButtonNoIconAndTheApplicationTitle) {
  WindowsMessageBox presenter;
  const std::string text = "<Quorvel>\r\n  <Result>OK</Result>\r\n</Quorvel>\r\n\u00e9\u2713";
  const probe::SeenBox seen = ShowAndClose([&] { presenter.Show(text); });
  EXPECT_EQ(seen.title, L"Portwright");
  EXPECT_EQ(seen.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_FALSE(seen.icon);
  EXPECT_FALSE(seen.scrolls);
  EXPECT_EQ(seen.text, Utf8ToWide(text));
}

// A check of the probe itself: without it, the tests that expect no icon would also pass if
// Inspect could never see one.
TEST(Win32MessageBox, TheProbeSeesAnIconWhereABoxHasOne) {
  const probe::SeenBox seen = ShowAndClose(
      [] { MessageBoxW(nullptr, L"text", L"Portwright", MB_OK | MB_ICONINFORMATION); });
  EXPECT_TRUE(seen.icon);
}

TEST(Win32MessageBox, TheUsageTextIsShownExactly) {
  WindowsMessageBox presenter;
  const probe::SeenBox seen = ShowAndClose([&] { presenter.Show(kUsageText); });
  EXPECT_EQ(seen.title, L"Portwright");
  EXPECT_EQ(seen.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_EQ(seen.text,
            L"Config : Add FireWall Setting\r\nQuery : Query FireWall Setting\r\n"
            L"CLEAR : CLEAR FireWall Setting");
}

TEST(Win32MessageBox, ATextTallerThanTheScreenScrollsWholeInABoxOfTheSameKind) {
  std::string text = "<Quorvel>\n";
  // Every line takes at least 39 bytes, so 3000 of them make more than 117,000 bytes, too tall for
  // a screen and well over the limit asserted below.
  for (int i = 0; i < 3000; ++i) {
    text += "  <Line><Name>entry " + std::to_string(i) + " \xc3\xa9</Name></Line>\n";
  }
  text += "</Quorvel>";
  ASSERT_GT(text.size(), 32767u);  // beyond an edit control's default limit
  WindowsMessageBox presenter;
  const probe::SeenBox seen = ShowAndClose([&] { presenter.Show(text); });
  EXPECT_EQ(seen.title, L"Portwright");
  EXPECT_EQ(seen.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_FALSE(seen.icon);
  ASSERT_TRUE(seen.scrolls);
  EXPECT_TRUE(seen.edit_style & ES_MULTILINE);
  EXPECT_TRUE(seen.edit_style & ES_READONLY);
  EXPECT_TRUE(seen.edit_style & WS_VSCROLL);
  // A multiline edit control breaks lines at CR LF, so the text is compared in that form, and in
  // full, which shows that nothing was cut off.
  EXPECT_EQ(seen.text, WithCrLf(Utf8ToWide(text)));
}

TEST(Win32MessageBox, ALongSingleWordThatNoLineCanHoldScrolls) {
  // The text has no line break and no space, so a count of its line breaks would call it a single
  // line; the choice of box cannot rest on such a count.
  const std::string text(4000, 'x');
  WindowsMessageBox presenter;
  const probe::SeenBox seen = ShowAndClose([&] { presenter.Show(text); });
  EXPECT_TRUE(seen.scrolls);
  EXPECT_EQ(seen.text, Utf8ToWide(text));
}

TEST(Win32MessageBox, EditTextEndsEveryLineWithCrLf) {
  // A lone CR or LF becomes CR LF and an existing pair stays as it is, not doubled. In the last
  // case the first CR stands alone and the second belongs to the LF, which makes two line ends,
  // not three.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"", L""},
      {L"a", L"a"},
      {L"a\nb", L"a\r\nb"},
      {L"a\r\nb", L"a\r\nb"},
      {L"a\rb", L"a\r\nb"},
      {L"a\n\nb\n", L"a\r\n\r\nb\r\n"},
      {L"\r\r\n", L"\r\n\r\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(WithCrLf(in), out) << WideToUtf8(in);
}

TEST(Win32MessageBox, OnlyATextTallerThanMostOfTheScreenScrolls) {
  struct Case {
    int text_height, work_height;
    bool scrolls;
  };
  // The limit is exact: 600 of 1000 still fits and 601 scrolls. A height of 0 in 0 is not above
  // its limit and stays in the plain box.
  const Case cases[] = {
      {100, 1000, false}, {600, 1000, false}, {601, 1000, true}, {5000, 768, true}, {0, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(NeedsScrollingBox(c.text_height, c.work_height), c.scrolls)
        << c.text_height << " in " << c.work_height;
  }
}

}  // namespace
}  // namespace portwright
