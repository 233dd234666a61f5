/*
 * Holds a byte-range lock on an open file handle for the life of the object. The constructor makes
 * the folder, opens or creates the lock file under a fixed access list, and forces that list onto
 * a file that was already there. Only then does it poll for the lock until the wait runs out, so
 * the lock is not taken on a file whose list could not be set. The destructor closes the handle
 * and leaves the file on disk.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <thread>

#include "core/failure.h"
#include "core/file_lock.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {
constexpr auto kPoll = std::chrono::milliseconds(5);

// LockFileEx takes a handle opened only to read, so whoever may open the lock file may hold
// the lock: it admits SYSTEM and the Administrators group alone, whatever its folder hands
// down.
constexpr const wchar_t* kLockFileList = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Owns the memory that the conversion allocates, which LocalFree must release. It has to outlive
// the opening and the resetting of the list, since both use pointers into it.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockFileList, SDDL_REVISION_1,
                                                                &descriptor_, nullptr)) {
      throw FailureFromWin32(::GetLastError(), "Cannot make the access list of " + path);
    }
  }
  ~Descriptor() { ::LocalFree(descriptor_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }
  // The list returned lies inside the descriptor, so callers must not free it or keep it longer
  // than this object.
  PACL Dacl() const {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted);
    return dacl;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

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
  const Descriptor descriptor(path);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  // Full sharing lets other waiters open the same file, so exclusion comes from LockFileEx alone.
  // WRITE_DAC is what lets SetSecurityInfo change the list through this handle.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw FailureFromWin32(::GetLastError(),
                           "Cannot open the lock file " + path + " of " + std::string(what));
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  // A lock file made before it was so (or by another program) is set right; one that cannot
  // be is not used.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    // CreateFileW applies the descriptor only to a file it creates, so an existing one gets the
    // list here. The PROTECTED flag keeps the folder's inheritable entries out.
    const DWORD set = ::SetSecurityInfo(
        file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        nullptr, nullptr, descriptor.Dacl(), nullptr);
    if (set != ERROR_SUCCESS) {
      ::CloseHandle(file);
      handle_ = kNone;
      throw FailureFromWin32(set, "Cannot restrict the lock file " + path + " of " +
                                      std::string(what) +
                                      " to SYSTEM and Administrators, who alone may hold it");
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    OVERLAPPED where{};
    // Locks one byte at offset 0, which works on an empty file too; holders exclude each other
    // because they all ask for this same byte.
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
      // The text gives whole seconds, rounded down: a wait of 2500 ms is told as 2.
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
