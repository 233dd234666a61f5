#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace portwright {

// An exclusive lock on a lock file, held until the object goes away; another process that
// asks for the same lock waits for it.
class FileLock {
 public:
  // Creates the lock file (and its folder) when needed and takes the lock, waiting up to
  // `wait` for another holder. `what` names the locked thing in failures: access denied when
  // the folder takes no file, a timeout when the lock stays taken. On Windows the lock file
  // admits SYSTEM and the Administrators group alone (an existing one is set so), since any
  // handle to it may hold the lock.
  FileLock(const std::string& path, std::chrono::milliseconds wait, std::string_view what);
  ~FileLock();
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

}  // namespace portwright
