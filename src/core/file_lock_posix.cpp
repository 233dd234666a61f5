/*
 * Holds a flock on an open descriptor for the life of the object. The constructor makes the
 * folder, opens the file and polls until it gets the lock or the wait runs out; the destructor
 * closes the descriptor. The lock file stays on disk, so later holders lock the same one.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "core/failure.h"
#include "core/file_io.h"
#include "core/file_lock.h"

namespace portwright {
namespace {
constexpr auto kPoll = std::chrono::milliseconds(5);
}  // namespace

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait, std::string_view what) {
  const auto folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      throw FailureFromErrno(
          ec.value(), "Cannot create the folder " + folder.string() + " of " + std::string(what));
    }
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    throw FailureFromErrno(errno, "Cannot open the lock file " + path + " of " + std::string(what));
  handle_ = fd;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    // A constructor that throws runs no destructor, so both failure paths of this loop close the
    // descriptor themselves.
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(fd);
      handle_ = kNone;
      throw FailureFromErrno(err, "Cannot lock " + path);
    }
    // Tested only after a failed try, so a wait of zero still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      handle_ = kNone;
      throw Failure(
          error::kTimeout,
          std::string(what) + " stayed locked by another process for " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
              " seconds (" + path + ")");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

FileLock::~FileLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));  // closing releases the lock
}

}  // namespace portwright
