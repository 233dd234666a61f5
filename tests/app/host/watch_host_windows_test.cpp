// keep --watch on Windows stops on Ctrl+C, Ctrl+Break, the console's close and shutdown, as the
// system delivers them: to the console control handler, on a thread of the system's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/cli/keep.h"
#include "app/host/watch_host_windows.h"

namespace portwright {
namespace {

using namespace std::chrono_literals;

TEST(WindowsWatchStop, CtrlCAndCtrlBreakStopTheWaitAtOnce) {
  for (const DWORD type : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    SCOPED_TRACE(type);
    const auto host = CreateKeepWatchHost();
    EXPECT_FALSE(host->WaitForStop(0ms));
    std::thread system([type] { EXPECT_TRUE(OnConsoleControl(type)); });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(host->WaitForStop(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    system.join();
  }
}

// The process ends when the handler returns from a close: it returns once the watch has ended,
// so that a pass is not cut off halfway.
TEST(WindowsWatchStop, ClosingTheConsoleStopsTheWatchAndWaitsForItsEnd) {
  for (const DWORD type : {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
    SCOPED_TRACE(type);
    auto host = CreateKeepWatchHost();
    std::atomic<bool> watch_ended = false;
    auto handled = std::async(std::launch::async, [&] {
      const bool result = OnConsoleControl(type);
      return result && watch_ended.load();
    });
    EXPECT_TRUE(host->WaitForStop(30s));
    watch_ended = true;
    host.reset();
    ASSERT_EQ(handled.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(handled.get()) << "the handler returned before the watch had ended";
  }
}

TEST(WindowsWatchStop, ALogoffOfAnotherUserLetsTheWatchGoOn) {
  const auto host = CreateKeepWatchHost();
  EXPECT_TRUE(OnConsoleControl(CTRL_LOGOFF_EVENT));
  EXPECT_FALSE(host->WaitForStop(100ms));
}

}  // namespace
}  // namespace portwright
