/*
 * Decides whether a folder may hold files the whole machine acts on, and refuses it with an error
 * otherwise. CheckMachineFolder gets the folder's security through MachineFolders, creating the
 * folder first if asked, and hands it to UnsafeBecause, which judges the data alone and touches no
 * file system. An empty reason means accepted; any other text goes into the thrown message with a
 * repair to match.
 */
#include "core/machine_folder.h"

#include "core/failure.h"

namespace portwright {
namespace {

bool MayChangeMachineFiles(const std::string& who) {
  return who == sid::kSystem || who == sid::kAdministrators || who == sid::kTrustedInstaller;
}

std::string Named(const std::string& sid, const std::string& name) {
  return name.empty() ? sid : name + " (" + sid + ")";
}

}  // namespace

std::string UnsafeBecause(const FolderSecurity& security) {
  if (security.reparse_point) {
    return "it is a junction or another reparse point, which may lead anywhere";
  }
  // TrustedInstaller is accepted in the entries further down, but not as owner.
  if (security.owner != sid::kSystem && security.owner != sid::kAdministrators) {
    return "it is owned by " + Named(security.owner, security.owner_name) +
           ", not by SYSTEM or the Administrators group, and its owner may change who writes "
           "in it";
  }
  // A null list differs from an empty one: an empty list grants nothing and passes the loop below.
  if (!security.dacl) return "it has no access control list, so everyone may change it";
  for (const AccessEntry& entry : *security.dacl) {
    // Skipping deny entries can only make the verdict stricter. A read and execute mask of
    // 0x1200a9 shares no bit with kChangingRights and passes.
    if (!entry.allow || (entry.mask & kChangingRights) == 0) continue;
    if (MayChangeMachineFiles(entry.sid)) continue;
    // Whoever makes a file inside owns it; in a folder that only administrators may write
    // that is an administrator.
    if (entry.sid == sid::kCreatorOwner && entry.inherit_only) continue;
    // Inherit-only and inherited by nothing: applies to nothing.
    if (entry.inherit_only && !entry.inherited_by_children) continue;
    return Named(entry.sid, entry.name) + " may change " +
           (entry.inherit_only ? "the files made in it" : "it or the files in it");
  }
  return {};
}

void CheckMachineFolder(MachineFolders& folders, const std::string& folder, bool make,
                        const std::string& what) {
  std::optional<FolderSecurity> security = folders.Inspect(folder);
  if (!security) {
    if (!make) return;
    folders.CreateProtected(folder);
    // Inspected again rather than assumed good, because CreateProtected may return when another
    // process made the folder first.
    security = folders.Inspect(folder);
    if (!security) {
      throw Failure(error::kNotFound,
                    "The folder " + folder + " of " + what + " was made but cannot be found again");
    }
  }
  const std::string why = UnsafeBecause(*security);
  if (why.empty()) return;
  // Resetting rights would not cure a reparse point, so that case gets its own advice.
  std::string fix;
  if (security->reparse_point) {
    fix = "an administrator removes it (rmdir \"" + folder +
          "\") and Portwright makes the folder anew";
  } else {
    fix =
        "an administrator repairs Portwright's installation, or resets the folder with "
        "icacls \"" +
        folder + "\" /setowner *S-1-5-32-544 /T and icacls \"" + folder +
        "\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "
        "*S-1-5-32-545:(OI)(CI)RX";
  }
  throw Failure(error::kAccessDenied,
                "access denied: the folder " + folder + " is not safe for " + what + ": " + why +
                    "; only SYSTEM and the Administrators group may own or change it. To set "
                    "it right, " +
                    fix);
}

}  // namespace portwright
