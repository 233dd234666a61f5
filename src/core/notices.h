#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace portwright {

// Where the program tells the person at a terminal what no result document carries: steps
// that a best-effort operation passed over, and what a platform object noticed on the way
// (another firewall, a kernel table that differs from the store). The command line writes
// them to standard error; the window shows them after the operation's result.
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
  // A step that was not done (passed over, or taken back after it was reported done), while
  // the result document may still say OK: the exit status tells it apart. Told as any other
  // notice unless the listener keeps count.
  virtual void PassedOver(const std::string& line) { Notice(line); }
};

// Notices kept until they are taken, for a window that shows them once its operation has
// ended; the operation may run on another thread.
class CollectedNotices final : public Notices {
 public:
  void Notice(const std::string& line) override {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // The lines told since the last call, in the order told.
  std::vector<std::string> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace portwright
