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
  // What is no news on its own (the usual firewall chosen, say): told only to a listener that
  // asked for every detail.
  virtual void Detail(const std::string&) {}
  // A clearing step found nothing to remove: news after a plain CLEAR (the entry was gone
  // already, or the file no longer names what was configured), the expected path of the
  // clearing that CONFIG runs first. Told as any other notice unless the listener drops it.
  virtual void NothingToRemove(const std::string& line) { Notice(line); }
};

}  // namespace portwright
