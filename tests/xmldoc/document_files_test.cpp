/*
 * Checks that status files are read and written through the DocumentFiles object they are given,
 * so an update can run wholly in memory. MemoryFiles stands in for the disk: UpdateStatusFile
 * loads from its map and saves back to it. Further tests cover the host's check before a write,
 * the list of values that differ between two status texts, and the reading of errors from result
 * documents.
 */
#include "xmldoc/document_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/failure.h"
#include "support/temp_folder.h"
#include "xmldoc/dom_document.h"
#include "xmldoc/dorv_xml.h"
#include "xmldoc/result_document.h"
#include "xmldoc/status_file.h"

namespace portwright {
namespace {

using testing::TempFolder;

// Files in memory: what instances load and what DOM documents save.
class MemoryFiles final : public DocumentFiles {
 public:
  // Mutable because Replace is const in the interface yet has to store the new content.
  mutable std::map<std::string, std::string> files;
  // The size argument is ignored here. An absent path gives nullopt, which differs from a file
  // with empty content.
  std::optional<std::string> Read(const std::string& path, std::size_t) const override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  void Replace(const std::string& path, std::string_view content) const override {
    files[path] = std::string(content);
  }
  // Accepts each path, so a refusal seen in these tests comes from elsewhere.
  void CheckReplace(const std::string&) const override {}
};

TEST(DocumentFiles, InstancesAndDomDocumentsGoThroughTheirFiles) {
  MemoryFiles memory;
  memory.files["/nowhere/Kessamund.xml"] = "<Quorvel><Network/></Quorvel>";
  const DefaultDocumentFactory documents(memory);
  const StatusValue values[] = {{"Network/IGDConfig", "Y"}};
  UpdateStatusFile(documents, "/nowhere/Kessamund.xml", values, StatusFailureStyle::kStop);
  EXPECT_NE(memory.files["/nowhere/Kessamund.xml"].find("<IGDConfig>Y</IGDConfig>"),
            std::string::npos);
  // The folder must not exist on the host: had the update gone to the disk, it would have failed
  // or left this folder behind.
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
}

// The status file is checked for an exact reading in the files it is loaded from, so a plan
// sees the same refusal as the real update would.
TEST(DocumentFiles, TheStatusFileIsCheckedForAnExactReadingInItsFiles) {
  MemoryFiles memory;
  // The byte F6 followed by "r" is not valid UTF-8, and the text declares no other encoding, so it
  // cannot be read exactly.
  const std::string latin1 = "<Quorvel><Owner>J\xf6rg</Owner><Network/></Quorvel>";
  memory.files["/nowhere/Kessamund.xml"] = latin1;
  const DefaultDocumentFactory documents(memory);
  const StatusValue values[] = {{"Network/IGDConfig", "Y"}};
  try {
    UpdateStatusFile(documents, "/nowhere/Kessamund.xml", values, StatusFailureStyle::kStop);
    ADD_FAILURE() << "a status file that cannot be read exactly";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kInvalidData) << failure.description();
  }
  // The refusal must come before the save; the stored bytes are the same as before.
  EXPECT_EQ(memory.files["/nowhere/Kessamund.xml"], latin1);
}

TEST(DocumentFiles, TheHostsRefuseWhatAWriteWouldBeRefused) {
  const TempFolder folder;
  const auto& host = HostDocumentFiles();
  EXPECT_NO_THROW(host.CheckReplace(folder.File("new.xml")));
  try {
    host.CheckReplace(folder.File("missing/new.xml"));
    ADD_FAILURE() << "a file in a missing folder";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kNotFound) << failure.description();
  }
  std::filesystem::create_directory(folder.path() / "sub");
  // An existing folder cannot be replaced by a file, so its name is refused as well.
  EXPECT_THROW(host.CheckReplace(folder.File("sub")), Failure);
  // The one entry is "sub", made by the test itself; new.xml passed the check but was not created.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "the check writes nothing";
}

TEST(StatusChanges, NamesTheValuesThatDiffer) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
    std::vector<std::string> changes;  // "element=before->after"
  };
  // Paths leave out the root, and a repeated element gets an index from 0, so the second L is
  // L[1]. Text that does not parse counts as having no values. An element that is new but empty is
  // still a change, as in the last case.
  const Case cases[] = {
      {std::nullopt, "<Quorvel><A>1</A></Quorvel>", {"A=<none>->1"}},
      {"<Quorvel><A>1</A></Quorvel>", "<Quorvel><A>1</A></Quorvel>", {}},
      {"<Quorvel><N><A>1</A><B/></N></Quorvel>",
       "<Quorvel><N><A>2</A><B/><C>x</C></N></Quorvel>",
       {"N/A=1->2", "N/C=<none>->x"}},
      {"<Quorvel><L>a</L><L>b</L></Quorvel>", "<Quorvel><L>a</L><L>c</L></Quorvel>", {"L[1]=b->c"}},
      {"not xml", "<Quorvel><A/></Quorvel>", {"A=<none>->"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& change : StatusChanges(c.before, c.after)) {
      got.push_back(change.element + "=" + change.before.value_or("<none>") + "->" + change.after);
    }
    EXPECT_EQ(got, c.changes) << c.after;
  }
}

TEST(ResultDocument, ErrorOfReadsFailureDocumentsOnly) {
  DorvXml doc;
  const auto error = ErrorOf(FailureDocument(doc, -5, "why"));
  // Has to be an ASSERT: the lines below dereference the optional.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, "-5");
  EXPECT_EQ(error->description, "why");
  // The same doc held the failure document a moment ago, so this also shows that no old error is
  // left in it.
  EXPECT_FALSE(ErrorOf(SuccessDocument(doc)));
  EXPECT_FALSE(ErrorOf(""));
}

}  // namespace
}  // namespace portwright
