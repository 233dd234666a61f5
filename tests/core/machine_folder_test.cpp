/*
 * Checks which owner, access list and kind of folder make a machine folder acceptable, and when a
 * missing one is made. A table of FolderSecurity values goes through UnsafeBecause; the refused
 * ones are then put into a FakeMachineFolders, where CheckMachineFolder must throw with the same
 * reason in its text. The later tests start from an empty fake and look at what CreateProtected
 * leaves at the path. The fake's ordered list of calls shows whether a folder was only looked at
 * or also made.
 */
#include "core/machine_folder.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "fakes/fake_file_system.h"

namespace portwright {
namespace {

using fakes::FakeMachineFolders;

constexpr const char* kFolder = "C:\\ProgramData\\Portwright";
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Returned by value, so each case below alters one aspect of a fresh copy and its verdict can be
// traced to that aspect.
FolderSecurity Protected() {
  return {.reparse_point = false,
          .owner = sid::kAdministrators,
          .owner_name = "BUILTIN\\Administrators",
          .dacl = FakeMachineFolders::ProtectedList()};
}

// Every way a folder may come to be, and what the check says of it.
TEST(MachineFolderTest, OnlyAFolderThatOnlyAdministratorsMayChangeIsAccepted) {
  struct Case {
    const char* what;
    FolderSecurity security;
    // Matched as a substring of the reason, so a row may break off early, as "(S-1-5-21-" does.
    const char* refused_because;  // empty: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"made by the installer or by Portwright", Protected(), ""});
  {
    FolderSecurity s = Protected();
    s.owner = sid::kSystem;
    cases.push_back({"owned by SYSTEM", s, ""});
  }
  {
    FolderSecurity s = Protected();
    s.dacl->push_back({sid::kTrustedInstaller, "", true, 0x1f01ff, false, true});
    s.dacl->push_back({sid::kCreatorOwner, "CREATOR OWNER", true, 0x10000000, true, true});
    // The third field tells allow (true) from deny (false): a deny passes even with the full mask,
    // because it only takes rights away.
    s.dacl->push_back({sid::kUsers, "", false, 0x1f01ff, false, true});
    cases.push_back({"TrustedInstaller, CREATOR OWNER for what is made inside, a deny", s, ""});
  }
  {
    FolderSecurity s = Protected();
    // Inherit-only keeps the right off the folder itself, and the last flag, false, keeps it off
    // what is made inside, so 0x2 takes effect nowhere. A user's inherit-only entry with that flag
    // true is refused further down.
    s.dacl->push_back({kUser, "", true, 0x2, true, false});
    cases.push_back({"an inherit-only entry that nothing inherits", s, ""});
  }
  {
    FolderSecurity s = Protected();
    s.reparse_point = true;
    cases.push_back({"a junction made by a user in its place", s, "reparse point"});
  }
  {
    FolderSecurity s = Protected();
    // The list stays the protected one, so the owner alone causes the refusal: on Windows an owner
    // may rewrite the access list whatever it grants.
    s.owner = kUser;
    s.owner_name = "PC\\alice";
    cases.push_back({"made first by a standard user", s, "owned by PC\\alice (S-1-5-21-"});
  }
  {
    FolderSecurity s = Protected();
    // The second Users entry is what offends: 0x116 is 0x100 + 0x10 + 0x4 + 0x2, each of them a
    // changing right in the loop below.
    s.dacl = FakeMachineFolders::InheritedFromProgramData();
    cases.push_back(
        {"made without a list of its own under ProgramData", s, "BUILTIN\\Users (S-1-5-32-545)"});
  }
  {
    FolderSecurity s = Protected();
    // An unset optional stands for the null DACL, which on Windows grants everyone full access,
    // whereas an empty list grants nobody any.
    s.dacl.reset();
    cases.push_back({"a null DACL", s, "no access control list"});
  }
  // Each right that lets its holder change the folder or what it holds.
  for (const std::uint32_t right : {0x2u, 0x4u, 0x10u, 0x40u, 0x100u, 0x10000u, 0x40000u, 0x80000u,
                                    0x02000000u, 0x10000000u, 0x40000000u}) {
    FolderSecurity s = Protected();
    s.dacl->push_back({"S-1-1-0", "Everyone", true, right, false, false});
    cases.push_back({"Everyone with one changing right", s, "Everyone (S-1-1-0) may change it"});
  }
  {
    FolderSecurity s = Protected();
    s.dacl->push_back({kUser, "", true, 0x40000000, true, true});
    cases.push_back({"a user may write what is made inside", s, "may change the files made in it"});
  }
  {
    FolderSecurity s = Protected();
    // 0x1200a9 has no bit in common with the rights in the loop above.
    s.dacl->push_back({"S-1-1-0", "Everyone", true, 0x1200a9, false, true});
    cases.push_back({"Everyone may read", s, ""});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = UnsafeBecause(c.security);
    // Accepted rows must leave here: find("") succeeds at position 0 of any string, so the check
    // below would pass whatever the reason.
    if (*c.refused_because == '\0') {
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_NE(why.find(c.refused_because), std::string::npos) << why;
    FakeMachineFolders folders;
    folders.folders[kFolder] = c.security;
    try {
      CheckMachineFolder(folders, kFolder, true, "the gateway record");
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kAccessDenied);
      const std::string& text = failure.description();
      EXPECT_NE(text.find(std::string("the folder ") + kFolder +
                          " is not safe for the gateway "
                          "record: " +
                          why),
                std::string::npos)
          << text;
      // The advice has to fit the cause: a junction is to be removed, while a wrong owner or list
      // is changed in place.
      EXPECT_NE(text.find(c.security.reparse_point ? "rmdir" : "icacls"), std::string::npos)
          << text;
    }
    EXPECT_EQ(folders.calls, std::vector<std::string>{std::string("Inspect ") + kFolder})
        << "an existing folder is never made anew";
  }
}

TEST(MachineFolderTest, AMissingFolderIsMadeProtectedOnlyForAChange) {
  FakeMachineFolders folders;
  CheckMachineFolder(folders, kFolder, false, "the gateway record");
  EXPECT_EQ(folders.calls, std::vector<std::string>{std::string("Inspect ") + kFolder});
  EXPECT_TRUE(folders.folders.empty()) << "reading made the folder";

  CheckMachineFolder(folders, kFolder, true, "the gateway record");
  // Has to end the test on failure, since operator[] on the next line would insert a default entry
  // and judge that instead.
  ASSERT_EQ(folders.folders.count(kFolder), 1u);
  EXPECT_EQ(UnsafeBecause(folders.folders[kFolder]), "");
  // calls[0] is left from the reading check above, so exactly one call of the second check comes
  // before the making.
  EXPECT_EQ(folders.calls[2], std::string("CreateProtected ") + kFolder);
}

// A standard user's process may not name the Administrators group the owner: the folder it
// would make is its own, and so refused.
TEST(MachineFolderTest, AFolderMadeByAStandardUserIsRefusedAtOnce) {
  FakeMachineFolders folders;
  // CreateProtected still gives the protected list here; only the owner differs from the accepted
  // folder.
  folders.creator = kUser;
  EXPECT_THROW(CheckMachineFolder(folders, kFolder, true, "the gateway record"), Failure);
}

// Another program makes the folder between the look and the making: it is judged as found.
TEST(MachineFolderTest, AFolderMadeByAnotherInTheMeantimeIsJudgedAsFound) {
  FakeMachineFolders folders;
  // The first Inspect finds nothing, then CreateProtected puts this entry at the path and returns
  // without applying its own owner or list.
  folders.made_by_another =
      FolderSecurity{.reparse_point = true, .owner = kUser, .owner_name = {}, .dacl = {}};
  EXPECT_THROW(CheckMachineFolder(folders, kFolder, true, "the gateway record"), Failure);
}

}  // namespace
}  // namespace portwright
