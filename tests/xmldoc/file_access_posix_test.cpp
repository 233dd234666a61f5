// File permissions, hard links and users as POSIX has them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "support/temp_folder.h"
#include "xmldoc/document_files.h"
#include "xmldoc/dom_document.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

using testing::Listing;
using testing::ReadAll;
using testing::TempFolder;

// A hard link to the old file still sees the old content: the file was replaced by a rename,
// not rewritten in place, so no reader ever sees it half-written.
TEST(DomDocument, SaveReplacesTheFileAtomicallyAndKeepsItsPermissions) {
  TempFolder folder;
  const std::string path = folder.Write("Kessamund.xml", "<Quorvel><Old/></Quorvel>");
  ::chmod(path.c_str(), 0640);
  const std::string link = folder.File("link");
  std::filesystem::create_hard_link(path, link);
  DomDocument dom;
  ASSERT_TRUE(dom.loadXML("<Quorvel><New/></Quorvel>"));
  dom.save(path);
  EXPECT_EQ(ReadAll(link), "<Quorvel><Old/></Quorvel>");
  EXPECT_NE(ReadAll(path).find("<New />"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Listing(folder.path()), "Kessamund.xml;link;");  // no temporary file left
}

// Saving to a symbolic link writes the file it points to and leaves the link in place; the
// file keeps its mode, and its owner and group where the process may set them.
TEST(DomDocument, SavingThroughALinkReplacesItsTargetAndKeepsOwnerAndMode) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it points to
  };
  const Case cases[] = {
      {"absolute link", {{"Kessamund.xml", "@/data/real.xml"}}},
      {"relative link", {{"Kessamund.xml", "data/real.xml"}}},
      {"chain of links", {{"Kessamund.xml", "hop"}, {"hop", "data/../data/real.xml"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "data");
    const std::string real = folder.Write("data/real.xml", "<Quorvel><Old/></Quorvel>");
    ::chmod(real.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    for (const auto& [link, target] : c.links) {
      const std::string to =
          target.front() == '@' ? folder.path().string() + target.substr(1) : target;
      std::filesystem::create_symlink(to, folder.path() / link);
    }
    DomDocument dom;
    ASSERT_TRUE(dom.loadXML("<Quorvel><New/></Quorvel>"));
    dom.save(folder.File("Kessamund.xml"));
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / link)) << link;
    }
    EXPECT_NE(ReadAll(real).find("<New />"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(info.st_uid, 65534u);
      EXPECT_EQ(info.st_gid, 65534u);
    }
    EXPECT_EQ(Listing(folder.path() / "data"), "real.xml;");  // no temporary file left
  }
}

// The check looks where the write would go: at the end of the path's links.
TEST(DomDocument, TheWriteCheckFollowsLinksAsTheWriteDoes) {
  TempFolder folder;
  std::filesystem::create_symlink("missing/real.xml", folder.path() / "Kessamund.xml");
  EXPECT_THROW(HostDocumentFiles().CheckReplace(folder.File("Kessamund.xml")), Failure);
  std::filesystem::create_directory(folder.path() / "missing");
  EXPECT_NO_THROW(HostDocumentFiles().CheckReplace(folder.File("Kessamund.xml")));
}

// Root reads every file, so the unreadable file is tried by a child process without it.
TEST(DorvXmlLoad, AnUnreadableFileIsAccessDeniedNamingTheFile) {
  TempFolder folder;
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  const std::string file = folder.Write("secret.xml", "<Quorvel/>");
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const auto check = [&]() -> int {
    DorvXml doc;
    try {
      doc.Load(file);
    } catch (const Failure& f) {
      const bool named = f.description().find(file) != std::string::npos;
      return f.number() == error::kAccessDenied && named && doc.LoadResult() == 0 ? 0 : 2;
    }
    return 3;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: wrong failure, 3: no failure, 4: cannot drop root";
}

}  // namespace
}  // namespace portwright
