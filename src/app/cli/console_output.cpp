/*
 * Switches the console to UTF-8 for the object's lifetime and undoes only a switch that succeeded.
 */
#include "app/cli/console_output.h"

namespace portwright {

Utf8ConsoleOutput::Utf8ConsoleOutput(ConsoleCodePage& console) : console_(console) {
  previous_ = console_.Get();
  if (previous_ == 0 || previous_ == kUtf8CodePage) return;
  changed_ = console_.Set(kUtf8CodePage);
  // A console that refused the switch stays unarmed.
  if (changed_) console_.RestoreWhenInterrupted(previous_);
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (!changed_) return;
  console_.RestoreWhenInterrupted(0);
  console_.Set(previous_);
}

}  // namespace portwright
