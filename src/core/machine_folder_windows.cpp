#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "core/failure.h"
#include "core/machine_folder.h"
#include "core/utf16_windows.h"

namespace portwright {
namespace {

// SYSTEM and Administrators full control, Users read and execute, inherited by everything
// made inside; protected from what the parent hands down.
constexpr const wchar_t* kProtectedList =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unreadable SID";
  std::string out = WideToUtf8(text);
  ::LocalFree(text);
  return out;
}

std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (!::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return {};
  const std::string account = WideToUtf8(name);
  const std::string where = WideToUtf8(domain);
  return where.empty() ? account : where + "\\" + account;
}

// Wine keeps no owner or access list of its own for a file: it reports the Unix owner as the
// process's user, who there is always an administrator, and the mode bits as entries for that
// user. Under Wine that user stands for the Administrators group.
std::string WineAdministrator() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) return {};
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  std::string user;
  if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    user = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  }
  ::CloseHandle(token);
  return user;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class SystemMachineFolders final : public MachineFolders {
 public:
  std::optional<FolderSecurity> Inspect(const std::string& folder) override {
    // The folder itself, never what a reparse point leads to.
    Handle handle(::CreateFileW(
        Utf8ToWide(folder).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
      throw FailureFromWin32(code, "Cannot examine the folder " + folder);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
      throw FailureFromWin32(::GetLastError(), "Cannot examine the folder " + folder);
    }
    FolderSecurity security;
    security.reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !security.reparse_point) {
      throw Failure(error::kInvalidArgument, "Cannot use " + folder + " as a folder: it is a file");
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
      throw FailureFromWin32(read, "Cannot read who may change the folder " + folder);
    }
    try {
      security.owner = owner ? SidText(owner) : "no owner";
      if (owner) security.owner_name = AccountName(owner);
      if (dacl) {
        security.dacl.emplace();
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
          void* raw = nullptr;
          if (!::GetAce(dacl, i, &raw)) continue;
          const auto* header = static_cast<const ACE_HEADER*>(raw);
          AccessEntry entry;
          entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
          entry.inherited_by_children =
              (header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
          if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
              header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both have the same layout: header, mask, SID.
            const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
            auto* ace_sid = const_cast<DWORD*>(&ace->SidStart);
            entry.allow = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
            entry.mask = ace->Mask;
            entry.sid = SidText(ace_sid);
            entry.name = AccountName(ace_sid);
          } else {
            // An entry of a kind a folder rarely carries: taken as granting everything, so
            // that what cannot be read is not trusted.
            entry.sid = "an access entry of type " + std::to_string(header->AceType);
            entry.mask = GENERIC_ALL;
          }
          security.dacl->push_back(std::move(entry));
        }
      }
    } catch (...) {
      ::LocalFree(descriptor);
      throw;
    }
    ::LocalFree(descriptor);
    if (const std::string wine = WineAdministrator(); !wine.empty()) {
      if (security.owner == wine) security.owner = sid::kAdministrators;
      if (security.dacl) {
        for (AccessEntry& entry : *security.dacl) {
          if (entry.sid == wine) entry.sid = sid::kAdministrators;
        }
      }
    }
    return security;
  }

  void CreateProtected(const std::string& folder) override {
    const std::wstring wide = Utf8ToWide(folder);
    // Owned by the Administrators group, as an elevated administrator's folders are; where the
    // process may not name that owner, its default owner stands.
    for (const std::wstring& sddl :
         {L"O:BA" + std::wstring(kProtectedList), std::wstring(kProtectedList)}) {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
        throw FailureFromWin32(::GetLastError(),
                               "Cannot make the folder " + folder + " (its access list)");
      }
      SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
      const BOOL made = ::CreateDirectoryW(wide.c_str(), &attributes);
      const DWORD code = made ? ERROR_SUCCESS : ::GetLastError();
      ::LocalFree(descriptor);
      // Another process made it first: the check that follows judges it as any other.
      if (made || code == ERROR_ALREADY_EXISTS) return;
      if (code == ERROR_INVALID_OWNER) continue;
      throw FailureFromWin32(code, "Cannot make the folder " + folder);
    }
    throw FailureFromWin32(ERROR_INVALID_OWNER, "Cannot make the folder " + folder);
  }
};

}  // namespace

std::unique_ptr<MachineFolders> CreateSystemMachineFolders() {
  return std::make_unique<SystemMachineFolders>();
}

}  // namespace portwright
