#include <windows.h>

#include "app/cli/console_output.h"

namespace portwright {
namespace {

class SystemConsole final : public ConsoleCodePage {
 public:
  // GetConsoleOutputCP gives 0 when the process has no console (output into a pipe or file
  // from a program started without one).
  unsigned Get() override { return GetConsoleOutputCP(); }
  bool Set(unsigned code_page) override { return SetConsoleOutputCP(code_page) != 0; }
};

}  // namespace

std::unique_ptr<ConsoleCodePage> ThisProcessConsole() {
  return std::make_unique<SystemConsole>();
}

}  // namespace portwright
