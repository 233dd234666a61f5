#include "app/cli/console_output.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/fake_console.h"

namespace portwright::testing {
namespace {

struct Case {
  const char* what;
  unsigned before;             // the console's code page (0: no console)
  bool refuses;                // the console refuses a change
  unsigned during;             // while the program runs
  std::vector<unsigned> sets;  // every change asked for, start and end
};

TEST(Utf8ConsoleOutput, SetsUtf8WhileTheProgramRunsAndGivesTheConsoleItsPageBack) {
  const std::vector<Case> cases = {
      {"a console on the OEM code page", 437, false, kUtf8CodePage, {kUtf8CodePage, 437}},
      {"a console on a Windows code page", 1252, false, kUtf8CodePage, {kUtf8CodePage, 1252}},
      {"a console already on UTF-8", kUtf8CodePage, false, kUtf8CodePage, {}},
      {"no console: output into a pipe or a file", 0, false, 0, {}},
      {"a console that refuses the change", 850, true, 850, {kUtf8CodePage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakeConsole console(c.before, c.refuses);
    {
      const Utf8ConsoleOutput output(console);
      EXPECT_EQ(console.code_page(), c.during);
    }
    EXPECT_EQ(console.code_page(), c.before);
    EXPECT_EQ(console.sets, c.sets);
    // An interruption that ends the program without unwinding puts back what was changed.
    if (c.sets.size() == 2) {
      EXPECT_EQ(console.armed, (std::vector<unsigned>{c.before, 0}));
    } else {
      EXPECT_EQ(console.armed, std::vector<unsigned>{});
    }
  }
}

#ifdef _WIN32
// The control handler, called as the system calls it: on Ctrl+C the code page the program
// changed goes back before the default handling ends the process, and the next handler is
// not held up.
TEST(Utf8ConsoleOutput, CtrlCPutsTheCodePageBackFromTheControlHandler) {
  const auto console = ThisProcessConsole();
  const unsigned before = console->Get();
  if (before == 0) {
    // No console under the test run: the arming and the handler's answer are what can be seen.
    EXPECT_FALSE(OnConsoleInterrupt(0 /* CTRL_C_EVENT */));
    return;
  }
  const Utf8ConsoleOutput output(*console);
  EXPECT_FALSE(OnConsoleInterrupt(0 /* CTRL_C_EVENT */));
  EXPECT_EQ(console->Get(), before);
}
#endif

}  // namespace
}  // namespace portwright::testing
