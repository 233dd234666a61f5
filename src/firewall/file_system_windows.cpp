/*
 * Looks up an existing path that is not a directory and hands back its canonical form as UTF-8.
 * GetFile checks the attributes, opens the file and asks the system for the handle's final path; a
 * WindowsFile then keeps that text, so Path() makes no further system call.
 */
#include <windows.h>

#include <memory>
#include <string>

#include "core/failure.h"
#include "core/utf16_windows.h"
#include "firewall/file_system.h"

namespace portwright {
namespace {

class WindowsFile final : public FileObject {
 public:
  explicit WindowsFile(std::string path) : path_(std::move(path)) {}
  std::string Path() const override { return path_; }

 private:
  std::string path_;
};

// "\\?\C:\x" is "C:\x" and "\\?\UNC\server\share" is "\\server\share" to everyone else.
std::wstring WithoutLongPathPrefix(std::wstring path) {
  // The longer prefix has to be tested first, because it also begins with the shorter one.
  // Dropping its 8 characters from "\\?\UNC\server\share" leaves "server\share", which needs two
  // leading backslashes again.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<FileObject> GetFile(const std::string& path) override {
    if (path.empty()) throw Failure(error::kNotFound, "GetFile: the path is empty");
    const std::wstring wide = Utf8ToWide(path);
    // This reads a symbolic link's own attributes, whereas the open below follows the link, so a
    // dangling one fails only there.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      throw FailureFromWin32(::GetLastError(), "GetFile: cannot find \"" + path + "\"");
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw Failure(error::kNotFound, "GetFile: \"" + path + "\" is not a regular file");
    }
    // The canonical path: links resolved, "." and ".." gone, made absolute, as the file
    // system spells it.
    HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      throw FailureFromWin32(::GetLastError(), "GetFile: cannot open \"" + path + "\"");
    }
    std::wstring canonical(MAX_PATH, L'\0');
    DWORD length = 0;
    for (;;) {
      length =
          ::GetFinalPathNameByHandleW(file, canonical.data(), static_cast<DWORD>(canonical.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      // On success the length leaves out the terminator and so is below the buffer size; for a
      // longer path it is the size needed, and the loop tries again with more room. A failure
      // gives 0, which also ends the loop.
      if (length < canonical.size()) break;
      canonical.resize(length + 1);
    }
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD err = ::GetLastError();
    ::CloseHandle(file);
    if (length == 0) throw FailureFromWin32(err, "GetFile: cannot resolve \"" + path + "\"");
    canonical.resize(length);
    return std::make_unique<WindowsFile>(WideToUtf8(WithoutLongPathPrefix(canonical)));
  }
};

class WindowsFileSystemFactory final : public FileSystemFactory {
 public:
  std::unique_ptr<FileSystem> Create() override { return std::make_unique<WindowsFileSystem>(); }
};

}  // namespace

std::unique_ptr<FileSystemFactory> CreateFileSystemFactory() {
  return std::make_unique<WindowsFileSystemFactory>();
}

}  // namespace portwright
