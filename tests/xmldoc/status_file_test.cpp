/*
 * Checks UpdateStatusFile, which sets values in an existing status file under one of two failure
 * styles: kPassOver keeps a failure quiet and goes on with the remaining steps, kStop throws the
 * first one. The fixture's Update turns a thrown Failure into an optional, so both styles are
 * called alike. The result is then examined on disk, through Reload as a parsed document or
 * through ReadAll as exact bytes. Since a quiet failure looks like success to the caller, the
 * state of the file is what tells them apart.
 */
#include "xmldoc/status_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failure.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

using testing::ReadAll;
using testing::TempFolder;

// Stands for a document component that is not available: Create throws, so the update fails before
// any file can be loaded.
class FailingFactory final : public DocumentFactory {
 public:
  std::unique_ptr<DorvXml> Create() const override {
    throw Failure(error::kUnspecified, "The document component cannot be created");
  }
};

// For tests in which both styles must behave alike, such as a plain success or a missing file.
constexpr StatusFailureStyle kBothStyles[] = {StatusFailureStyle::kPassOver,
                                              StatusFailureStyle::kStop};

class StatusFileTest : public ::testing::Test {
 protected:
  // Runs the update and returns the failure it let through, if any.
  std::optional<Failure> Update(const std::string& path, const std::vector<StatusValue>& values,
                                StatusFailureStyle style,
                                const DocumentFactory* factory = nullptr) {
    // Only Failure is caught; another kind of exception escapes and fails the test. An empty
    // result means success or a failure passed over, so callers using kPassOver must look at the
    // file too.
    try {
      // A null factory selects the fixture's default one.
      UpdateStatusFile(factory ? *factory : documents_, path, values, style);
    } catch (const Failure& f) {
      return f;
    }
    return std::nullopt;
  }

  // Loads into a new document, so the values come from the disk and not from the memory of the
  // update.
  DorvXml Reload(const std::string& path) {
    DorvXml doc;
    doc.Load(path);
    return doc;
  }

  // googletest builds a new fixture for each test, so no file is carried from one test to the
  // next.
  TempFolder folder_;
  DefaultDocumentFactory documents_;
};

TEST_F(StatusFileTest, UnknownContentIsKeptAndMissingNetworkIsCreated) {
  for (const auto style : kBothStyles) {
    // Written again on each pass, so the second style starts from the original content and not
    // from the first one's result.
    const std::string path = folder_.Write(
        "Kessamund.xml",
        "<?xml version=\"1.0\"?>\n<Status version=\"3\">\n  <!-- written by the installer -->\n"
        "  <Product name=\"x\">Widget &amp; Co</Product>\n  <Empty/>\n</Status>\n");
    EXPECT_FALSE(Update(path, {{"Network/FireWallConfig", "Y"}}, style));
    const DorvXml doc = Reload(path);
    // Stops the test here if the saved file does not load, before its values are read.
    ASSERT_EQ(doc.LoadResult(), 1);
    EXPECT_EQ(doc.GetText("Network/FireWallConfig"), "Y");
    EXPECT_EQ(doc.GetText("Product"), "Widget & Co");
    const std::string xml = ReadAll(path);
    // The raw text is searched because attributes and comments do not show in GetText. The root is
    // Status here, so the value path does not depend on the root's name. Content is kept but not
    // each byte: "<Empty/>" comes back as "<Empty />".
    EXPECT_NE(xml.find("<Status version=\"3\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<!-- written by the installer -->"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Product name=\"x\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Empty />"), std::string::npos) << xml;
  }
}

TEST_F(StatusFileTest, ASecondUpdateKeepsTheFirstAndReplacesItsOwnValues) {
  const std::string path =
      folder_.Write("Kessamund.xml",
                    "<Quorvel><Network><ExternalIP>203.0.113.9</ExternalIP></Network></Quorvel>");
  EXPECT_FALSE(Update(path, {{"Network/FireWallConfig", "Y"}}, StatusFailureStyle::kPassOver));
  EXPECT_FALSE(Update(
      path,
      {{"Network/IGDConfig", "Y"}, {"Network/ExternalIP", ""}, {"Network/LocalIP", "192.168.1.20"}},
      StatusFailureStyle::kStop));
  const DorvXml doc = Reload(path);
  EXPECT_EQ(doc.GetText("Network/FireWallConfig"), "Y");
  EXPECT_EQ(doc.GetText("Network/IGDConfig"), "Y");
  // An empty value replaces the old address; it does not mean "leave unchanged".
  EXPECT_EQ(doc.GetText("Network/ExternalIP"), "");
  EXPECT_EQ(doc.GetText("Network/LocalIP"), "192.168.1.20");
  EXPECT_EQ(doc.GetCount("/Quorvel/Network"), 0);
}

TEST_F(StatusFileTest, AMissingFileIsNeverCreated) {
  for (const auto style : kBothStyles) {
    // File only builds the path, so the folder is still empty when the update runs.
    const std::string path = folder_.File("Kessamund.xml");
    EXPECT_FALSE(Update(path, {{"Network/IGDConfig", "Y"}}, style));
    // An empty listing shows that neither the status file nor a temporary one was made. A missing
    // file is no failure, even with kStop.
    EXPECT_EQ(testing::Listing(folder_.path()), "");
  }
}

TEST_F(StatusFileTest, AMalformedFileIsLeftAloneInBothStyles) {
  // The end tag of Quorvel stands where that of Network is due, so the file cannot be parsed.
  const std::string content = "<Quorvel><Network></Quorvel>";
  const std::string path = folder_.Write("Kessamund.xml", content);
  EXPECT_FALSE(Update(path, {{"Network/FireWallConfig", "Y"}}, StatusFailureStyle::kPassOver));
  // Saving after a failed load would replace the user's content with a nearly empty document, so
  // kPassOver must give up the save as well.
  EXPECT_EQ(ReadAll(path), content);
  const auto failure = Update(path, {{"Network/IGDConfig", "Y"}}, StatusFailureStyle::kStop);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number(), error::kInvalidData);
  EXPECT_NE(failure->description().find(path), std::string::npos);
  EXPECT_EQ(ReadAll(path), content);
  // Exactly one name: the failed updates left no temporary file behind.
  EXPECT_EQ(testing::Listing(folder_.path()), "Kessamund.xml;");
}

TEST_F(StatusFileTest, PassOverSkipsAFailingStepAndRunsTheRest) {
  const std::string path = folder_.Write("Kessamund.xml", "<Quorvel/>");
  // "Network/bad name" holds a blank and is no valid element name, so setting it fails. The value
  // before it and the one after it must both reach the file.
  EXPECT_FALSE(Update(path, {{"Network/A", "1"}, {"Network/bad name", "2"}, {"Network/C", "3"}},
                      StatusFailureStyle::kPassOver));
  const DorvXml doc = Reload(path);
  EXPECT_EQ(doc.GetText("Network/A"), "1");
  EXPECT_EQ(doc.GetText("Network/C"), "3");
}

TEST_F(StatusFileTest, StopThrowsTheFirstFailureAndWritesNothing) {
  const std::string content = "<Quorvel/>";
  const std::string path = folder_.Write("Kessamund.xml", content);
  const auto failure =
      Update(path, {{"Network/A", "1"}, {"Network/bad name", "2"}, {"Network/C", "3"}},
             StatusFailureStyle::kStop);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number(), error::kInvalidArgument);
  // Network/A was set before the failure, yet the file is unchanged: values collect in memory and
  // the save comes after the last of them.
  EXPECT_EQ(ReadAll(path), content);
}

TEST_F(StatusFileTest, AComponentThatCannotBeCreated) {
  const std::string content = "<Quorvel/>";
  const std::string path = folder_.Write("Kessamund.xml", content);
  const FailingFactory failing;
  EXPECT_FALSE(Update(path, {{"Network/A", "1"}}, StatusFailureStyle::kPassOver, &failing));
  const auto failure = Update(path, {{"Network/A", "1"}}, StatusFailureStyle::kStop, &failing);
  ASSERT_TRUE(failure);
  // kStop passes on the factory's own failure with its description unchanged.
  EXPECT_EQ(failure->description(), "The document component cannot be created");
  EXPECT_EQ(ReadAll(path), content);
}

// A name so long that the temporary file beside it cannot be made: save fails, load works.
TEST_F(StatusFileTest, AFailingSaveIsPassedOverOrThrown) {
  const std::string content = "<Quorvel/>";
  // Common file systems allow 255 bytes in a name. 250 fits, but a temporary name more than five
  // characters longer does not.
  const std::string path = folder_.Write(std::string(250, 'k'), content);
  EXPECT_FALSE(Update(path, {{"Network/A", "1"}}, StatusFailureStyle::kPassOver));
  const auto failure = Update(path, {{"Network/A", "1"}}, StatusFailureStyle::kStop);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->description().find(path), std::string::npos) << failure->description();
  EXPECT_EQ(ReadAll(path), content);
  EXPECT_EQ(testing::Listing(folder_.path()), std::string(250, 'k') + ";");
}

// A status file that cannot be read exactly is left as it is: the update fails as for a
// malformed file (thrown by kStop, quiet with kPassOver), naming the file and the position.
TEST_F(StatusFileTest, AFileThatCannotBeReadExactlyIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::string content;
    const char* position;  // "" when the file is read exactly and updated
  };
  // Lines and columns start at 1. In the first row two blanks, "<Owner>" and "J" fill columns 1 to
  // 10, so the bad byte is at column 11. In the UTF-16 row four characters of two bytes each come
  // first, so column 9 counts bytes; its length 10 is given because the literal contains zero
  // bytes.
  const Case cases[] = {
      {"Latin-1 byte, nothing declared", "<Status>\n  <Owner>J\xf6rg</Owner>\n</Status>\n",
       "line 2, column 11"},
      {"Latin-1 byte, UTF-8 declared",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Status><Owner>\xe9</Owner></Status>",
       "line 1, column 54"},
      {"overlong form", "<Status><A>\xc0\xaf</A></Status>", "line 1, column 12"},
      {"encoded surrogate", "<Status><A>\xed\xa0\x80</A></Status>", "line 1, column 12"},
      {"cut sequence at the end", "<Status/>\xe2\x82", "line 1, column 10"},
      {"valid UTF-8", "<Status><Owner>J\xc3\xb6rg \xe2\x82\xac \xf0\x9f\x98\x80</Owner></Status>",
       ""},
      {"declared Latin-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Status><Owner>J\xf6rg</Owner></Status>",
       ""},
      {"UTF-16 with a lone surrogate", std::string("<\0S\0/\0>\0\x00\xd8", 10), "line 1, column 9"},
  };
  for (const auto& c : cases) {
    for (const auto style : kBothStyles) {
      SCOPED_TRACE(std::string(c.name) + (style == StatusFailureStyle::kStop ? ", stop" : ""));
      const std::string path = folder_.Write("Kessamund.xml", c.content);
      const auto failure = Update(path, {{"Network/FireWallConfig", "Y"}}, style);
      // A file that can be read exactly is updated in both styles, whether its encoding is UTF-8
      // or a declared Latin-1.
      if (*c.position == '\0') {
        // The streamed text is evaluated only when the check fails, that is, when failure holds a
        // value.
        EXPECT_FALSE(failure) << failure->description();
        EXPECT_NE(ReadAll(path).find("FireWallConfig"), std::string::npos);
        continue;
      }
      // Checked before the styles part, since neither may touch the file.
      EXPECT_EQ(ReadAll(path), c.content) << "the file is left as it is";
      if (style == StatusFailureStyle::kPassOver) {
        EXPECT_FALSE(failure);
        continue;
      }
      // Leaves the whole test if no failure came, so the lines below can use its value.
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->number(), error::kInvalidData);
      EXPECT_NE(failure->description().find(path), std::string::npos) << failure->description();
      EXPECT_NE(failure->description().find(c.position), std::string::npos)
          << failure->description();
    }
  }
}

}  // namespace
}  // namespace portwright
