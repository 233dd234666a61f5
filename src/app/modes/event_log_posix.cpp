#include "app/modes/event_log.h"

namespace portwright {

// Standard error reaches the journal (systemd) or the terminal here.
std::unique_ptr<EventLog> OpenHostEventLog() {
  return nullptr;
}

}  // namespace portwright
