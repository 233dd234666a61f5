#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace portwright {

// A folder that holds what the whole machine acts on (on Windows the gateway record and its
// lock in the program data folder): the keep task and elevated runs write there, so only SYSTEM
// and the Administrators group may own it or change what is in it, and it must not lead
// elsewhere.

// Security identifiers the check knows by heart.
namespace sid {
inline constexpr const char* kSystem = "S-1-5-18";
inline constexpr const char* kAdministrators = "S-1-5-32-544";
inline constexpr const char* kUsers = "S-1-5-32-545";
inline constexpr const char* kCreatorOwner = "S-1-3-0";
inline constexpr const char* kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
}  // namespace sid

// Access rights of a file or folder that let their holder change it or what it holds
// (FILE_WRITE_DATA/ADD_FILE, FILE_APPEND_DATA/ADD_SUBDIRECTORY, FILE_WRITE_EA,
// FILE_DELETE_CHILD, FILE_WRITE_ATTRIBUTES, DELETE, WRITE_DAC, WRITE_OWNER, MAXIMUM_ALLOWED,
// GENERIC_ALL, GENERIC_WRITE).
inline constexpr std::uint32_t kChangingRights = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 |
                                                 0x40000 | 0x80000 | 0x02000000 | 0x10000000 |
                                                 0x40000000;

// One entry of a discretionary access control list.
struct AccessEntry {
  std::string sid;   // "S-1-5-32-545"
  std::string name;  // the account's name where known ("BUILTIN\Users"), else empty
  bool allow = true;
  std::uint32_t mask = 0;
  bool inherit_only = false;           // applies only to what is made inside the folder
  bool inherited_by_children = false;  // object or container inherit

  bool operator==(const AccessEntry&) const = default;
};

// What the check reads of a folder.
struct FolderSecurity {
  bool reparse_point = false;  // a junction, a symbolic link or another reparse point
  std::string owner;           // the owner's SID
  std::string owner_name;      // the owner's account name where known
  // Without a list (a null DACL) everyone has every right.
  std::optional<std::vector<AccessEntry>> dacl;
};

// The file system as the check sees it: the Windows one reads security descriptors, tests
// use a fake (tests/fakes/fake_file_system.h).
class MachineFolders {
 public:
  virtual ~MachineFolders() = default;
  // The folder's security, without following a reparse point; nullopt when there is nothing
  // at the path. Throws Failure naming the path when it cannot be read, or is not a folder.
  virtual std::optional<FolderSecurity> Inspect(const std::string& folder) = 0;
  // Makes the folder (its parent exists) owned by the Administrators group, with a protected
  // list: SYSTEM and Administrators full control, Users read, inherited by what is made
  // inside. Throws Failure naming the path.
  virtual void CreateProtected(const std::string& folder) = 0;
};

// Why the folder may not hold the machine's files, in words; empty when it may. Writers other
// than SYSTEM, Administrators, TrustedInstaller and CREATOR OWNER (which stands for whoever
// makes a file inside, who then could write in the folder) make it unsafe, whether their
// entry applies to the folder or to what is made inside it; deny entries are not weighed.
std::string UnsafeBecause(const FolderSecurity& security);

// Checks `folder` before the machine's files in it are read or changed. When nothing is there,
// `make` creates it protected (MachineFolders::CreateProtected), else there is nothing to read
// and nothing is made. Throws Failure (access denied) naming the folder, why it is refused and
// how an administrator sets it right, for a folder that is a reparse point, is not owned by
// SYSTEM or Administrators, or may be changed by others; `what` names what it holds.
void CheckMachineFolder(MachineFolders& folders, const std::string& folder, bool make,
                        const std::string& what);

// The system's folders (machine_folder_windows.cpp; Windows only).
std::unique_ptr<MachineFolders> CreateSystemMachineFolders();

}  // namespace portwright
