#include "app/cli/console_output.h"

namespace portwright {
namespace {

// A terminal shows the bytes as written, in the locale's encoding; nothing to set.
class NoCodePage final : public ConsoleCodePage {
 public:
  unsigned Get() override { return 0; }
  bool Set(unsigned) override { return false; }
};

}  // namespace

std::unique_ptr<ConsoleCodePage> ThisProcessConsole() {
  return std::make_unique<NoCodePage>();
}

}  // namespace portwright
