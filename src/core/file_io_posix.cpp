#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace portwright {
namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the errno of close, or 0.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that writing `path` must replace: the end of its chain of symbolic links, so that
// the links stay and their target gets the new content. A link that points nowhere yet gives
// the path it points to.
std::string FinalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) throw FailureFromErrno(errno, "Cannot follow the link " + current);
    target.resize(static_cast<std::size_t>(length));
    if (target.empty()) return current;
    current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
  }
  throw FailureFromErrno(ELOOP, "Cannot write " + path);
}

}  // namespace

std::optional<std::string> ReadFileCapped(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK so that a FIFO cannot hang the open; it is refused below anyway.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    throw FailureFromErrno(err, "Cannot open " + path);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw FailureFromErrno(errno, "Cannot examine " + path);
  if (S_ISDIR(info.st_mode)) {
    throw Failure(error::kInvalidArgument, "Cannot read " + path + ": it is a folder");
  }
  if (!S_ISREG(info.st_mode)) {
    throw Failure(error::kInvalidArgument, "Cannot read " + path + ": not a regular file");
  }
  const auto too_large = [&] {
    return Failure(error::kInvalidData, "Cannot load " + path + ": the file is larger than " +
                                            std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) throw too_large();

  std::string data;
  data.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      // The file grew while we read it; keep going up to the cap.
      if (used > max_bytes) throw too_large();
      data.resize(std::min(data.size() * 2 + 4096, max_bytes + 1));
    }
    const ssize_t got = ::read(file.get(), data.data() + used, data.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FailureFromErrno(errno, "Cannot read " + path);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) throw too_large();
  data.resize(used);
  return data;
}

void WriteFileAtomically(const std::string& named, std::string_view content,
                         const AtomicWriteOptions& options) {
  const std::string path = FinalTarget(named);
  const std::string folder = FolderOf(path);
  // A new file gets 0666 less the umask, as any file the user creates; a replaced one keeps
  // its permissions.
  std::string temp;
  int fd = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  Descriptor file(fd);
  if (file.get() < 0) {
    throw FailureFromErrno(errno, "Cannot write " + path + " (temporary file in " + folder + ")");
  }
  const auto fail = [&](int err, const std::string& step) {
    ::unlink(temp.c_str());
    return FailureFromErrno(err, "Cannot write " + path + " (" + step + ")");
  };
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replacing) {
    // The replaced file's owner and group, where this process may give them: root may give
    // both, an owner only a group of its own; otherwise the new file stays the writer's.
    if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
      ::fchown(file.get(), static_cast<uid_t>(-1), old.st_gid);
    }
  }
  // The mode last: a change of owner clears the set-id bits.
  if (options.mode) {
    if (::fchmod(file.get(), *options.mode) != 0) throw fail(errno, "setting its mode");
  } else if (replacing) {
    ::fchmod(file.get(), old.st_mode & 07777);
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(file.get(), content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw fail(errno, "writing");
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(file.get()) != 0) throw fail(errno, "flushing");
  if (const int err = file.Close(); err != 0) throw fail(err, "closing");
  if (::rename(temp.c_str(), path.c_str()) != 0) throw fail(errno, "renaming over it");
  if (!options.flush_folder) return;
  // The rename is durable only once the folder itself is flushed; the file is already in
  // place, so a failure here is not reported.
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void CheckWriteAllowed(const std::string& named) {
  // Where the write would go.
  const std::string path = FinalTarget(named);
  const std::string folder = FolderOf(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw Failure(error::kInvalidArgument, "Cannot write " + path + ": it is a folder");
  }
  // The writer makes a temporary file in the folder and renames it, so the folder is what
  // must be writable, for the effective user as the writer would be.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw FailureFromErrno(errno, "Cannot write " + path + " (temporary file in " + folder + ")");
  }
}

}  // namespace portwright
