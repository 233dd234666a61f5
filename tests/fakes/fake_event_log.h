#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/modes/event_log.h"

namespace portwright::fakes {

// The Application log in memory: the events written, in order.
class FakeEventLog final : public EventLog {
 public:
  std::vector<std::pair<EventLevel, std::string>> events;
  void Write(EventLevel level, const std::string& text) override {
    events.emplace_back(level, text);
  }
};

}  // namespace portwright::fakes
