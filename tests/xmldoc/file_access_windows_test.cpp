// Files as Windows has them: UTF-8 paths inside the program, UTF-16 at the system's API, and
// replacing a file without a moment in which it is missing or half-written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/failure.h"
#include "core/file_io.h"
#include "temp_folder.h"
#include "xmldoc/dom_document.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

using testing::Listing;
using testing::ReadAll;
using testing::TempFolder;

std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ReadWide(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A hard link to the old file still sees the old content: the file was replaced, not
// rewritten in place, so no reader ever sees it half-written.
TEST(WindowsFiles, SaveReplacesTheFileAtomically) {
  TempFolder folder;
  const std::string path = folder.Write("Kessamund.xml", "<Quorvel><Old/></Quorvel>");
  const std::string link = folder.File("link");
  std::filesystem::create_hard_link(path, link);
  DomDocument dom;
  ASSERT_TRUE(dom.loadXML("<Quorvel><New/></Quorvel>"));
  dom.save(path);
  EXPECT_EQ(ReadAll(link), "<Quorvel><Old/></Quorvel>");
  EXPECT_NE(ReadAll(path).find("<New />"), std::string::npos);
  EXPECT_EQ(Listing(folder.path()), "Kessamund.xml;link;");  // no temporary file left
}

TEST(WindowsFiles, ANewFileIsCreatedAndAnExistingOneReplacedWhole) {
  TempFolder folder;
  const std::string path = folder.File("Result.xml");
  WriteFileAtomically(path, std::string(100000, 'a'));
  WriteFileAtomically(path, "short");
  EXPECT_EQ(ReadAll(path), "short");
  EXPECT_EQ(ReadFileCapped(path, 100), "short");
  EXPECT_EQ(Listing(folder.path()), "Result.xml;");
}

// Names outside the ANSI code page reach the disk as the same characters, both ways.
TEST(WindowsFiles, PathsAreUtf8InsideAndTheSameNamesOnDisk) {
  TempFolder folder;
  const std::string name = "Caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87.xml";  // Café € 中文
  const std::string path = folder.path().string() + "\\" + name;
  DomDocument dom;
  ASSERT_TRUE(dom.loadXML("<Quorvel><A>1</A></Quorvel>"));
  dom.save(path);
  const std::filesystem::path on_disk = folder.path() / FromUtf8(name);
  ASSERT_TRUE(std::filesystem::exists(on_disk)) << Listing(folder.path());
  EXPECT_NE(ReadWide(on_disk).find("<A>1</A>"), std::string::npos);

  DorvXml doc;
  doc.Load(path);
  EXPECT_EQ(doc.LoadResult(), 1);
  EXPECT_EQ(doc.GetText("/Quorvel/A"), "1");
}

TEST(WindowsFiles, AMissingFileReadsAsNothingAndAFolderIsAFailure) {
  TempFolder folder;
  EXPECT_EQ(ReadFileCapped(folder.File("missing.xml"), 100), std::nullopt);
  EXPECT_EQ(ReadFileCapped(folder.File("no\\such\\folder.xml"), 100), std::nullopt);
  try {
    ReadFileCapped(folder.path().string(), 100);
    ADD_FAILURE() << "no failure for a folder";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("folder"), std::string::npos) << failure.description();
  }
}

TEST(WindowsFiles, AFailedWriteNamesThePathAndLeavesNothingBehind) {
  TempFolder folder;
  const std::string path = folder.File("missing\\Result.xml");
  try {
    WriteFileAtomically(path, "x");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kNotFound) << failure.description();
    EXPECT_NE(failure.description().find(path), std::string::npos) << failure.description();
  }
  EXPECT_EQ(Listing(folder.path()), "");
}

}  // namespace
}  // namespace portwright
