/*
 * Checks DomDocument as a parse-then-save pair: loadXML answers with a bool whether the text
 * parsed, and save writes the held document or throws a Failure whose description names the path.
 * A failed parse also empties the object, so save depends on the last loadXML having succeeded.
 * The tests that write use a TempFolder of their own, so its listing shows stray files as well as
 * the expected ones.
 */
#include "xmldoc/dom_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/failure.h"
#include "temp_folder.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

using testing::Listing;
using testing::ReadAll;
using testing::TempFolder;

// Copies the thrown Failure out so that a test can look at it after the call; nullopt means body
// returned normally. Exceptions of other types pass through.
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
  // Searching backwards from position 0 can match only at the very start, so 0 means the file
  // opens with the declaration.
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
  // The target exists this time, so the refusal must come before the old content is touched.
  EXPECT_TRUE(FailureOf([&] { failed.save(existing); }));
  EXPECT_EQ(ReadAll(existing), "<Quorvel><Keep/></Quorvel>");
  EXPECT_EQ(Listing(folder.path()), "existing.xml;");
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
  // The loop has already asserted that this path fails, so the optional holds a value here.
  EXPECT_EQ(FailureOf([&] { dom.save(paths[0]); })->number(), error::kNotFound);
  EXPECT_EQ(Listing(folder.path()), "dir;");
  EXPECT_EQ(Listing(folder.path() / "dir"), "");
}

TEST(DomDocument, ForbiddenCharactersInTheTextNeverReachTheFile) {
  TempFolder folder;
  DomDocument dom;
  // One forbidden character is written as a reference and one as a raw byte; loadXML accepts both,
  // and neither may show in the saved file.
  ASSERT_TRUE(dom.loadXML("<Quorvel><A>&#1;\x02</A></Quorvel>"));
  const std::string path = folder.File("out.xml");
  dom.save(path);
  const std::string xml = ReadAll(path);
  EXPECT_EQ(xml.find("&#"), std::string::npos) << xml;
  EXPECT_EQ(xml.find('\x02'), std::string::npos) << xml;
}

}  // namespace
}  // namespace portwright
