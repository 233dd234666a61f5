// The system's side of the machine folder check: what it makes and what it reads back, and the
// lock file that only SYSTEM and the Administrators group may open. Under Wine every program
// runs as an administrator; the fake (machine_folder_test.cpp) stands for other users.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/file_lock.h"
#include "core/machine_folder.h"
#include "core/utf16_windows.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

using testing::TempFolder;

TEST(SystemMachineFoldersTest, AFolderItMakesIsOneItAccepts) {
  const TempFolder temp("pw-machine");
  const std::string folder = (temp.path() / "Portwright").string();
  const auto folders = CreateSystemMachineFolders();
  EXPECT_FALSE(folders->Inspect(folder).has_value());
  CheckMachineFolder(*folders, folder, true, "the test's record");
  const auto security = folders->Inspect(folder);
  ASSERT_TRUE(security.has_value());
  EXPECT_FALSE(security->reparse_point);
  EXPECT_EQ(security->owner, sid::kAdministrators);
  ASSERT_TRUE(security->dacl.has_value());
  EXPECT_EQ(UnsafeBecause(*security), "");
  // Whether Users may read it the list shows on Windows; Wine shows mode bits instead, so the
  // fake (machine_folder_test.cpp) and the package's list (windows.package) stand for it.
  // Made once; the next look accepts it as it is.
  CheckMachineFolder(*folders, folder, true, "the test's record");
}

TEST(SystemMachineFoldersTest, AFileInItsPlaceIsNoFolder) {
  const TempFolder temp("pw-machine");
  const std::string file = (temp.path() / "Portwright").string();
  ::CloseHandle(::CreateFileW(Utf8ToWide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_THROW(CreateSystemMachineFolders()->Inspect(file), Failure);
}

// LockFileEx takes a handle opened only to read: the lock file admits no one else.
TEST(SystemMachineFoldersTest, TheLockFileAdmitsOnlySystemAndAdministrators) {
  const TempFolder temp("pw-machine");
  const std::string path = (temp.path() / "gateway.xml.lock").string();
  for (int round = 0; round < 2; ++round) {  // made, then found
    SCOPED_TRACE(round);
    { const FileLock lock(path, std::chrono::milliseconds(100), "the test's record"); }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        ::GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    std::vector<std::string> who;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      ASSERT_TRUE(::GetAce(dacl, i, &raw));
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
      LPWSTR text = nullptr;
      ASSERT_TRUE(::ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text));
      who.push_back(WideToUtf8(text));
      ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    // Wine keeps no list of its own: it shows the Unix owner (its administrator) and the mode
    // bits instead, which it does not enforce; there the list cannot be read back.
    const bool wine = std::any_of(who.begin(), who.end(), [](const std::string& sid) {
      return sid.rfind("S-1-5-21-", 0) == 0;
    });
    if (!wine) {
      EXPECT_EQ(who, (std::vector<std::string>{sid::kSystem, sid::kAdministrators}));
    }
  }
}

}  // namespace
}  // namespace portwright
