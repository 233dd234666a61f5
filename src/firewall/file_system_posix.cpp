/*
 * Looks up an existing regular file and hands back its canonical path. The factory makes a
 * PosixFileSystem, whose GetFile checks and resolves the path and stores the result in a
 * PosixFile, so Path() later returns that text without touching the disk again.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/failure.h"
#include "core/file_io.h"
#include "firewall/file_system.h"

namespace portwright {
namespace {

namespace fs = std::filesystem;

class PosixFile final : public FileObject {
 public:
  explicit PosixFile(std::string path) : path_(std::move(path)) {}
  std::string Path() const override { return path_; }

 private:
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileObject> GetFile(const std::string& path) override {
    if (path.empty()) throw Failure(error::kNotFound, "GetFile: the path is empty");
    std::error_code code;
    // status follows symbolic links, so a link to a regular file passes the check below, while
    // directories, devices and sockets are refused.
    const fs::file_status status = fs::status(path, code);
    if (code) {
      throw FailureFromErrno(code.value(), "GetFile: cannot find \"" + path + "\"");
    }
    if (!fs::is_regular_file(status)) {
      throw Failure(error::kNotFound, "GetFile: \"" + path + "\" is not a regular file");
    }
    // The canonical path: symbolic links, "." and ".." resolved, made absolute.
    const fs::path canonical = fs::canonical(path, code);
    // The file can vanish between the two calls, so resolving needs its own error check.
    if (code) {
      throw FailureFromErrno(code.value(), "GetFile: cannot resolve \"" + path + "\"");
    }
    return std::make_unique<PosixFile>(canonical.string());
  }
};

class PosixFileSystemFactory final : public FileSystemFactory {
 public:
  std::unique_ptr<FileSystem> Create() override { return std::make_unique<PosixFileSystem>(); }
};

}  // namespace

std::unique_ptr<FileSystemFactory> CreateFileSystemFactory() {
  return std::make_unique<PosixFileSystemFactory>();
}

}  // namespace portwright
