#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/file_io.h"
#include "core/file_io_windows.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {

// Closes the handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now; false when closing failed.
  bool Close() {
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

std::string FolderOf(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  return path.substr(0, separator + 1);
}

// A virus scanner or an indexer opens a new file for a moment; these are what the replacing
// calls then meet. A denied access is no such moment: a read-only file, or permissions that
// do not let this account replace it, stay as they are.
bool IsBrieflyHeld(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// Waits of 10, 20, 40, ... ms, at most 250 ms each and about 1.5 s in all.
constexpr DWORD kFirstWait = 10;
constexpr DWORD kLongestWait = 250;
constexpr int kTries = 10;

// Runs `call` until it succeeds, fails otherwise, or stays held after kTries tries.
template <class Call>
DWORD WithRetries(FileReplaceCalls& calls, Call call) {
  DWORD wait = kFirstWait;
  for (int attempt = 1;; ++attempt) {
    const DWORD code = call();
    if (code == ERROR_SUCCESS || !IsBrieflyHeld(code) || attempt == kTries) return code;
    calls.Wait(wait);
    wait = std::min(wait * 2, kLongestWait);
  }
}

std::string HeldHint(DWORD code) {
  return IsBrieflyHeld(code) ? ", still held by another program after retrying" : "";
}

// A failure of a replacing call, with a denied access said in words.
Failure ReplaceFailure(DWORD code, const std::wstring& target, const std::string& what) {
  if (code != ERROR_ACCESS_DENIED) return FailureFromWin32(code, what + HeldHint(code) + ")");
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Failure(error::kAccessDenied,
                   what +
                       "): access denied: the file is read-only; clear its Read-only "
                       "attribute (attrib -r \"" +
                       WideToUtf8(target) + "\") to let Portwright replace it");
  }
  return Failure(error::kAccessDenied,
                 what +
                     "): access denied: the permissions of the file or of its folder do not "
                     "let this account replace it; run as an administrator, or give this "
                     "account write access");
}

}  // namespace

unsigned long FileReplaceCalls::Replace(const std::wstring& replaced,
                                        const std::wstring& replacement) {
  return ::ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
             ? ERROR_SUCCESS
             : ::GetLastError();
}

unsigned long FileReplaceCalls::Move(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ERROR_SUCCESS
             : ::GetLastError();
}

unsigned long FileReplaceCalls::Delete(const std::wstring& path) {
  return ::DeleteFileW(path.c_str()) ? ERROR_SUCCESS : ::GetLastError();
}

void FileReplaceCalls::Wait(unsigned long milliseconds) {
  ::Sleep(milliseconds);
}

void PutFileInPlace(const std::wstring& target, const std::wstring& temp, const std::string& path,
                    FileReplaceCalls& calls) {
  // ReplaceFileW keeps the old file until the new one has taken its place; with no old file
  // there is nothing to keep and a move does it.
  const DWORD replaced = WithRetries(calls, [&] { return calls.Replace(target, temp); });
  if (replaced == ERROR_SUCCESS) return;
  const bool old_file_gone = replaced == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                             replaced == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  if (!old_file_gone && replaced != ERROR_FILE_NOT_FOUND && replaced != ERROR_PATH_NOT_FOUND) {
    // The old file is as it was: the temporary one is only a copy of what was to be written.
    calls.Delete(temp);
    throw ReplaceFailure(replaced, target, "Cannot write " + path + " (replacing it");
  }
  // Without a backup name, after these two the old file is no longer under its name, and
  // the temporary file is the only complete copy: it goes into place, or stays.
  const DWORD moved = WithRetries(calls, [&] { return calls.Move(temp, target); });
  if (moved == ERROR_SUCCESS) return;
  if (!old_file_gone) {
    calls.Delete(temp);
    throw ReplaceFailure(moved, target, "Cannot write " + path + " (renaming over it");
  }
  throw FailureFromWin32(
      moved, "Cannot write " + path + " (the system removed the old file, error " +
                 std::to_string(replaced) +
                 ", and the new one could not be renamed into its place" + HeldHint(moved) +
                 "; the new content is kept in " + WideToUtf8(temp) + ")");
}

std::optional<std::string> ReadFileCapped(const std::string& path, std::size_t max_bytes) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw FailureFromWin32(err, "Cannot open " + path);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Failure(error::kInvalidArgument, "Cannot read " + path + ": it is a folder");
  }
  Handle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw FailureFromWin32(err, "Cannot open " + path);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw Failure(error::kInvalidArgument, "Cannot read " + path + ": not a regular file");
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    throw FailureFromWin32(::GetLastError(), "Cannot examine " + path);
  }
  const auto too_large = [&] {
    return Failure(error::kInvalidData, "Cannot load " + path + ": the file is larger than " +
                                            std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) throw too_large();

  std::string data;
  data.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      // The file grew while we read it; keep going up to the cap.
      if (used > max_bytes) throw too_large();
      data.resize(std::min(data.size() * 2 + 4096, max_bytes + 1));
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - used, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.get(), data.data() + used, want, &got, nullptr)) {
      throw FailureFromWin32(::GetLastError(), "Cannot read " + path);
    }
    if (got == 0) break;
    used += got;
  }
  if (used > max_bytes) throw too_large();
  data.resize(used);
  return data;
}

void WriteFileAtomically(const std::string& path, std::string_view content,
                         const AtomicWriteOptions&) {
  // Windows has no mode bits to set; a replaced file keeps its security and attributes
  // through ReplaceFileW, a new one inherits the folder's.
  const std::wstring target = Utf8ToWide(path);
  // A folder is never replaced by a file (a rename under Wine would do it to an empty one).
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Failure(error::kInvalidArgument, "Cannot write " + path + ": it is a folder");
  }
  std::wstring temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  DWORD err = ERROR_SUCCESS;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target + L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(random());
    raw = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    err = raw == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    if (raw == INVALID_HANDLE_VALUE && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  Handle file(raw);
  if (!file.valid()) {
    throw FailureFromWin32(err,
                           "Cannot write " + path + " (temporary file in " + FolderOf(path) + ")");
  }
  const auto fail = [&](DWORD code, const std::string& step) {
    if (file.valid()) file.Close();
    ::DeleteFileW(temp.c_str());
    return FailureFromWin32(code, "Cannot write " + path + " (" + step + ")");
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(file.get(), content.data() + done, want, &wrote, nullptr)) {
      throw fail(::GetLastError(), "writing");
    }
    done += wrote;
  }
  if (!::FlushFileBuffers(file.get())) throw fail(::GetLastError(), "flushing");
  if (!file.Close()) throw fail(::GetLastError(), "closing");

  FileReplaceCalls system;
  PutFileInPlace(target, temp, path, system);
}

void CheckWriteAllowed(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Failure(error::kInvalidArgument, "Cannot write " + path + ": it is a folder");
  }
  // The writer makes a temporary file in the folder; trying exactly that, and removing it at
  // once, is the one answer that accounts for every access rule.
  const std::string folder = FolderOf(path);
  std::wstring base = Utf8ToWide(folder);
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  const std::wstring probe = base + L".portwright-check" + std::to_wstring(::GetCurrentProcessId());
  HANDLE raw = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    throw FailureFromWin32(::GetLastError(),
                           "Cannot write " + path + " (temporary file in " + folder + ")");
  }
  ::CloseHandle(raw);
  // A new file in the folder says nothing of the file already there: its own permissions, or
  // its Read-only attribute, may still refuse the replacing. Opening it as the replacing does,
  // to write and to delete, and closing it at once, changes nothing; every other opener is
  // let be.
  const std::wstring target = Utf8ToWide(path);
  HANDLE existing = ::CreateFileW(target.c_str(), GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // Gone, or held without sharing for a moment: the write itself will tell.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || IsBrieflyHeld(code)) {
      return;
    }
    throw ReplaceFailure(code, target, "Cannot write " + path + " (opening it for writing");
  }
  ::CloseHandle(existing);
}

}  // namespace portwright
