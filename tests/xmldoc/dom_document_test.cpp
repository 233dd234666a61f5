#include "xmldoc/dom_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "temp_folder.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

using testing::Listing;
using testing::ReadAll;
using testing::TempFolder;

template <class F>
std::optional<Failure> FailureOf(F&& body) {
  try {
    body();
  } catch (const Failure& f) {
    return f;
  }
  return std::nullopt;
}

TEST(DomDocument, LoadXmlTellsWhetherTheTextParsed) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"<Quorvel/>", true}, {"<?xml version=\"1.0\"?>\n<Quorvel><A>1</A></Quorvel>", true},
      {"", false},          {"<Quorvel>", false},
      {"text", false},      {"<A/><B/>", false},
  };
  for (const auto& [text, ok] : cases) {
    DomDocument dom;
    EXPECT_EQ(dom.loadXML(text), ok) << text;
  }
}

TEST(DomDocument, SaveWritesTheLoadedDocument) {
  TempFolder folder;
  DorvXml source;
  source.SetValue("Network/LocalIP", "10.0.0.2");
  DomDocument dom;
  ASSERT_TRUE(dom.loadXML(source.GetXml()));
  const std::string path = folder.File("Result.xml");
  dom.save(path);
  DorvXml back;
  back.Load(path);
  EXPECT_EQ(back.GetText("Network/LocalIP"), "10.0.0.2");
  EXPECT_EQ(ReadAll(path).rfind("<?xml", 0), 0u);
}

TEST(DomDocument, SaveWithNothingLoadedFailsAndWritesNothing) {
  TempFolder folder;
  const std::string fresh = folder.File("fresh.xml");
  const std::string existing = folder.Write("existing.xml", "<Quorvel><Keep/></Quorvel>");

  DomDocument never_loaded;
  const auto f = FailureOf([&] { never_loaded.save(fresh); });
  ASSERT_TRUE(f);
  EXPECT_NE(f->description().find(fresh), std::string::npos) << f->description();

  DomDocument failed;
  ASSERT_TRUE(failed.loadXML("<Quorvel/>"));
  EXPECT_FALSE(failed.loadXML(""));  // a failed parse drops the earlier document
  EXPECT_TRUE(FailureOf([&] { failed.save(existing); }));
  EXPECT_EQ(ReadAll(existing), "<Quorvel><Keep/></Quorvel>");
  EXPECT_EQ(Listing(folder.path()), "existing.xml;");
}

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

TEST(DomDocument, AFailedSaveNamesThePathAndLeavesNothingBehind) {
  TempFolder folder;
  DomDocument dom;
  ASSERT_TRUE(dom.loadXML("<Quorvel/>"));
  std::filesystem::create_directory(folder.path() / "dir");
  const std::vector<std::string> paths = {folder.File("missing/Result.xml"), folder.File("dir"),
                                          folder.File(std::string(250, 'n'))};
  for (const auto& path : paths) {
    const auto f = FailureOf([&] { dom.save(path); });
    ASSERT_TRUE(f) << path;
    EXPECT_NE(f->description().find(path), std::string::npos) << f->description();
  }
  EXPECT_EQ(FailureOf([&] { dom.save(paths[0]); })->number(), error::kNotFound);
  EXPECT_EQ(Listing(folder.path()), "dir;");
  EXPECT_EQ(Listing(folder.path() / "dir"), "");
}

TEST(DomDocument, ForbiddenCharactersInTheTextNeverReachTheFile) {
  TempFolder folder;
  DomDocument dom;
  ASSERT_TRUE(dom.loadXML("<Quorvel><A>&#1;\x02</A></Quorvel>"));
  const std::string path = folder.File("out.xml");
  dom.save(path);
  const std::string xml = ReadAll(path);
  EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
  EXPECT_EQ(xml.find('\x02'), std::string::npos) << xml;
}

}  // namespace
}  // namespace portwright
