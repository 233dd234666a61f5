#pragma once

#include <cstdint>
#include <string_view>

namespace portwright {

// Told which line of the port configuration file the platform calls that follow come from, so
// that whoever watches those calls (plan) can name the line a refusal belongs to.
class LineWatch {
 public:
  virtual ~LineWatch() = default;
  // The section and the line's index (from 0); an empty section for calls outside the lines.
  virtual void AtLine(std::string_view section, std::int32_t index) = 0;
};

}  // namespace portwright
