#pragma once

#include <string>

namespace portwright {

// Where the program tells the person at a terminal what no result document carries: steps
// that a best-effort operation passed over, and what a platform object noticed on the way
// (another firewall, a kernel table that differs from the store). The command line sets one;
// the window sets none, so everything here is optional.
class Notices {
 public:
  virtual ~Notices() = default;
  // One line of text, without a line break.
  virtual void Notice(const std::string& line) = 0;
};

}  // namespace portwright
