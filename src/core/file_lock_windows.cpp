#include <windows.h>

#include <filesystem>
#include <thread>

#include "core/failure.h"
#include "core/file_lock.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {
constexpr auto kPoll = std::chrono::milliseconds(5);
}  // namespace

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait, std::string_view what) {
  const std::wstring wide = Utf8ToWide(path);
  const auto folder = std::filesystem::path(wide).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      throw FailureFromWin32(
          static_cast<unsigned long>(ec.value()),
          "Cannot create the folder of " + std::string(what) + " (" + path + ")");
    }
  }
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw FailureFromWin32(::GetLastError(),
                           "Cannot open the lock file " + path + " of " + std::string(what));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    OVERLAPPED where{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
      return;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      ::CloseHandle(file);
      handle_ = kNone;
      throw FailureFromWin32(code, "Cannot lock " + path);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::CloseHandle(file);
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
  // Closing the handle releases the lock.
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace portwright
