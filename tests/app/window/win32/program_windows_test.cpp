// Starts a program as a user would and looks at its windows from outside, through Win32.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/window/main_window_logic.h"
#include "app/window/win32/dpi_windows.h"
#include "app/window/win32/frm_main_windows.h"
#include "window_probe.h"

namespace portwright {
namespace {

using namespace std::chrono_literals;

// The program under test: the first argument of the test, or the one it was built with.
std::wstring program_path;

// Turns a path such as /build/app.exe into Z:\build\app.exe; one that does not begin with a slash
// comes back unchanged.
std::wstring WindowsPath(std::string path) {
  // A build folder's path reaches us as the build machine wrote it; Wine shows / as Z:.
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide.front() == L'/') {
    for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
    wide = L"Z:" + wide;
  }
  return wide;
}

// Owns one run of the program under test, from its start in the constructor to the closing of its
// handles in the destructor. It cannot be copied, since a second owner would close the same
// handles again. Check started() before anything else: without a process the id and the handles
// mean nothing.
class Program {
 public:
  explicit Program(const std::wstring& arguments) {
    // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
    // to the command line, so it gets this string's own buffer and not a constant.
    std::wstring command = L"\"" + program_path + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program_path.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &info_) != 0;
  }
  ~Program() {
    if (!started_) return;
    // A wait of 0 ms only asks whether the process is still running, as it is when an assertion
    // left the test early. TerminateProcess returns before the process is gone, hence the second
    // wait.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  DWORD id() const { return info_.dwProcessId; }

  // The first visible top-level window of the process with this class.
  HWND Visible(const wchar_t* window_class) const {
    for (const HWND window : probe::TopLevelWindowsOf(id())) {
      if (IsWindowVisible(window) && probe::ClassName(window) == window_class) return window;
    }
    return nullptr;
  }
  // Any top-level window of the process with this class, shown or hidden.
  bool Has(const wchar_t* window_class) const {
    for (const HWND window : probe::TopLevelWindowsOf(id())) {
      if (probe::ClassName(window) == window_class) return true;
    }
    return false;
  }
  // The exit status once the process has ended within the deadline; -1 otherwise.
  long ExitStatus(std::chrono::milliseconds deadline) const {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(deadline.count())) !=
        WAIT_OBJECT_0) {
      return -1;
    }
    DWORD status = 0;
    GetExitCodeProcess(info_.hProcess, &status);
    return static_cast<long>(status);
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

TEST(Program, QuestionMarkShowsOnlyTheUsageBoxAndEndsAfterOk) {
  Program program(L"?");
  ASSERT_TRUE(program.started()) << "cannot start the program";
  HWND box = nullptr;
  bool window_seen = false;
  // Each poll also looks for the main window, hidden or not, and window_seen stays true once set,
  // so a window that is gone again before the box is ready still counts.
  ASSERT_TRUE(probe::WaitUntil(
      [&] {
        window_seen = window_seen || program.Has(kFrmMainClass);
        // #32770 is the system's window class for dialogs, message boxes included.
        box = program.Visible(L"#32770");
        // Read once it is filled in: its text and its button.
        return box != nullptr && !probe::Inspect(box).text.empty() &&
               !probe::Inspect(box).buttons.empty();
      },
      20s))
      << "no usage box";
  const probe::SeenBox seen = probe::Inspect(box);
  EXPECT_EQ(seen.title, L"Portwright");
  EXPECT_EQ(seen.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_FALSE(seen.icon);
  EXPECT_EQ(seen.text,
            L"Config : Add FireWall Setting\r\nQuery : Query FireWall Setting\r\n"
            L"CLEAR : CLEAR FireWall Setting");
  window_seen = window_seen || program.Has(kFrmMainClass);
  EXPECT_FALSE(window_seen) << "the main window was created";
  // The click is posted, so this returns before the program has handled it; ExitStatus then waits
  // for the end.
  ASSERT_TRUE(probe::ClickOk(box));
  EXPECT_EQ(program.ExitStatus(10s), 0);
}

TEST(Program, WithoutArgumentsShowsTheWindowReadyForUse) {
  Program program(L"");
  ASSERT_TRUE(program.started()) << "cannot start the program";
  HWND window = nullptr;
  ASSERT_TRUE(
      probe::WaitUntil([&] { return (window = program.Visible(kFrmMainClass)) != nullptr; }, 20s))
      << "no main window";
  EXPECT_EQ(probe::WindowText(window), L"Firewall and IGD NAT Configuration");
  // The expected sizes follow the DPI of the window itself, so the test holds on a scaled screen
  // too.
  const unsigned dpi = DpiOfWindow(window);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, TwipsToPixels(kWindowWidthTwips, dpi));
  EXPECT_EQ(client.bottom, TwipsToPixels(kWindowHeightTwips, dpi));
  // Fixed numbers at 96 DPI check TwipsToPixels as well, which the comparisons above rely on for
  // their expected values.
  if (dpi == 96) {
    EXPECT_EQ(client.right, 401);
    EXPECT_EQ(client.bottom, 317);
  }
  std::vector<HWND> controls;
  for (std::size_t i = 0; i < kWindowControls.size(); ++i) {
    const WindowControl& c = kWindowControls[i];
    // Control ids run on from kFirstControlId in the order of kWindowControls, so entry 2 has the
    // id kFirstControlId + 2.
    const HWND control = GetDlgItem(window, kFirstControlId + static_cast<int>(i));
    ASSERT_NE(control, nullptr) << c.name;
    controls.push_back(control);
    // The path field starts with a default path in place of a caption from the table.
    const std::wstring caption = c.kind == ControlKind::kSaveToPath
                                     ? std::wstring(L"C:\\Result.xml")
                                     : std::wstring(c.caption.begin(), c.caption.end());
    EXPECT_EQ(probe::WindowText(control), caption) << c.name;
    const RECT rect = probe::RectInParent(control);
    EXPECT_EQ(rect.left, TwipsToPixels(c.left, dpi)) << c.name;
    EXPECT_EQ(rect.top, TwipsToPixels(c.top, dpi)) << c.name;
    EXPECT_EQ(rect.right - rect.left, TwipsToPixels(c.width, dpi)) << c.name;
    EXPECT_EQ(rect.bottom - rect.top, TwipsToPixels(c.height, dpi)) << c.name;
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    // Tab order is table order, and the modulo leads from the last control back to the first.
    EXPECT_EQ(GetNextDlgTabItem(window, controls[i], FALSE), controls[(i + 1) % controls.size()])
        << "after " << kWindowControls[i].name;
  }
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  // Focus can arrive some time after the window becomes visible, so it is polled. GetFocus would
  // see only this thread's own windows; GetGUIThreadInfo reads the state of the program's thread.
  EXPECT_TRUE(probe::WaitUntil(
      [&] {
        return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui) &&
               gui.hwndFocus == controls.front();
      },
      10s))
      << "focus on " << gui.hwndFocus << ", active " << gui.hwndActive << ", foreground "
      << GetForegroundWindow() << ", window " << window;

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.ExitStatus(10s), 0);
}

}  // namespace
}  // namespace portwright

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so what is left at argv[1] is the
  // program's path.
  portwright::program_path = portwright::WindowsPath(argc > 1 ? argv[1] : PORTWRIGHT_PROGRAM);
  return RUN_ALL_TESTS();
}
