/*
 * Exercises DorvXml, an XML document whose elements are named by paths such as S/Line[0]/A.
 * Content enters through setters, records or a loaded file, and is checked both by path and as
 * serialized text. Writing creates missing elements, while reading a missing one gives empty text.
 * An open record moves the start of relative paths to its own Line element until it is ended,
 * replaced or cleared. Refused calls throw a Failure, and the tests then check that the document
 * is unchanged or, after a failed load, back to the bare root.
 */
#include "xmldoc/dorv_xml.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "core/failure.h"
#include "support/temp_folder.h"
#include "xmldoc/xml_text.h"

namespace portwright {
namespace {

using testing::TempFolder;

// Well-formed as XML 1.0 requires: it parses, every character is allowed, and no character
// reference names a forbidden character (pugixml would write "&#1;" for U+0001).
::testing::AssertionResult IsWellFormed(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str()))
    return ::testing::AssertionFailure() << "does not parse: " << xml;
  if (!IsXmlSafeText(xml)) return ::testing::AssertionFailure() << "forbidden characters: " << xml;
  // An ampersand in text is written as "&amp;", so "&#" in the output starts a real character
  // reference.
  for (auto at = xml.find("&#"); at != std::string::npos; at = xml.find("&#", at + 1)) {
    const bool hex = xml[at + 2] == 'x';
    // strtol stops at the semicolon: "&#10;" is read from the third character as 10, and "&#x1F;"
    // from the fourth as hexadecimal 31.
    const long value = std::strtol(xml.c_str() + at + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
    // Tab, line feed and carriage return are the only characters below 32 that XML 1.0 allows, so
    // "&#10;" passes and "&#1;" does not.
    if (value != 9 && value != 10 && value != 13 && value < 32) {
      return ::testing::AssertionFailure() << "forbidden character reference: " << xml;
    }
  }
  return ::testing::AssertionSuccess();
}

// Gives back a Failure in either case, so callers can chain number() or description() directly. If
// body throws nothing, the test is marked failed and goes on with a Failure numbered 0.
template <class F>
Failure CatchFailure(F&& body) {
  try {
    body();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no Failure thrown";
  return Failure(0, "");
}

// --- paths and indexes -------------------------------------------------------------------

TEST(DorvXmlPaths, NewAndClearedInstanceHoldTheBareRoot) {
  DorvXml doc;
  EXPECT_EQ(doc.GetXml(), "<Quorvel />\n");
  doc.SetValue("A/B", "x");
  doc.Clear();
  EXPECT_EQ(doc.GetXml(), "<Quorvel />\n");
  EXPECT_EQ(doc.LoadResult(), 0);
}

TEST(DorvXmlPaths, AbsoluteAndRelativeNameTheSameElement) {
  DorvXml doc;
  doc.SetValue("/Quorvel/FwOpenPort/Line[0]/Port", "80");
  EXPECT_EQ(doc.GetText("FwOpenPort/Line[0]/Port"), "80");
  EXPECT_EQ(doc.GetText("/Quorvel/FwOpenPort/Line/Port"), "80");  // Name is Name[0]
  doc.SetValue("FwOpenPort/Line[0]/Port", "81");
  EXPECT_EQ(doc.GetText("/Quorvel/FwOpenPort/Line[0]/Port"), "81");
  // GetCount counts the Line children of the element named. One Line shows that the second
  // SetValue reused the first one's element.
  EXPECT_EQ(doc.GetCount("/Quorvel/FwOpenPort"), 1);
}

TEST(DorvXmlPaths, IndexesCountFromZeroInDocumentOrderAmongSameNamedElements) {
  DorvXml doc;
  doc.AddElement("/Quorvel", "S", "");
  for (const char* text : {"a", "b", "c"}) {
    // An Other before every Line separates the two ways of counting: Line[1] is the fourth child
    // of S but the second Line, and GetCount must give 3, not 6.
    doc.AddElement("/Quorvel/S", "Other", "x");
    doc.AddElement("/Quorvel/S", "Line", text);
  }
  EXPECT_EQ(doc.GetText("S/Line[0]"), "a");
  EXPECT_EQ(doc.GetText("S/Line[1]"), "b");
  EXPECT_EQ(doc.GetText("S/Line[2]"), "c");
  EXPECT_EQ(doc.GetText("S/Line[3]"), "");
  EXPECT_EQ(doc.GetCount("/Quorvel/S"), 3);
}

TEST(DorvXmlPaths, AbsentElementsGiveEmptyTextAndZeroCount) {
  DorvXml doc;
  doc.SetValue("A/Line[0]/B", "1");
  // The walk breaks off at the first step, in the middle or at the last step; reading treats these
  // alike and does not throw.
  for (const char* path : {"X", "A/Line[1]/B", "A/Line[0]/C", "/Quorvel/A/Line[7]", "A/B/C/D"}) {
    EXPECT_EQ(doc.GetText(path), "") << path;
    EXPECT_EQ(doc.GetCount(path), 0) << path;
  }
  EXPECT_EQ(doc.GetCount("/Quorvel/A/Line[0]"), 0);  // a Line without Line children
}

TEST(DorvXmlPaths, MalformedPathsAreInvalidArguments) {
  DorvXml doc;
  doc.SetValue("A", "1");
  // Besides broken syntax, the list has a root name that does not match, an index on the root, and
  // an index of 2147483648, one more than a signed 32-bit integer holds.
  const std::vector<std::string> paths = {
      "/",   "/Other/A", "/Quorvel[1]/A", "A//B",   "A/",          "A[",
      "A[]", "A[x]",     "A[-1]",         "A[1",    "A]",          "1A",
      "A B", "A[0]x",    "A[2147483648]", "A/\xff", "/Quorvel//A",
  };
  for (const auto& path : paths) {
    // Reading is as strict as writing here: a malformed path throws, whereas a well-formed path to
    // a missing element would give empty text.
    const Failure f = CatchFailure([&] { doc.GetText(path); });
    EXPECT_EQ(f.number(), error::kInvalidArgument) << path;
    EXPECT_NE(f.description().find("Invalid path"), std::string::npos) << f.description();
    EXPECT_EQ(CatchFailure([&] { doc.SetValue(path, "v"); }).number(), error::kInvalidArgument)
        << path;
  }
  EXPECT_EQ(doc.GetXml(), "<Quorvel>\n  <A>1</A>\n</Quorvel>\n");  // nothing was created
}

TEST(DorvXmlPaths, EmptyRelativePathIsTheRootItself) {
  DorvXml doc;
  // The empty path is valid and names the root, although "/" alone is refused as malformed.
  doc.SetValue("", "top");
  EXPECT_EQ(doc.GetText(""), "top");
  EXPECT_EQ(doc.GetText("/Quorvel"), "top");
}

// Walks in every order after tree changes: a stale remembered position would give wrong text.
TEST(DorvXmlPaths, IndexedAccessIsRightInAnyOrderAndAfterChanges) {
  TempFolder folder;
  const auto build = [](const std::string& prefix, int n) {
    std::string xml = "<Quorvel><S>";
    for (int i = 0; i < n; ++i) {
      // The Gap after each Line puts Line[i] at child position 2 * i, so Line[7] is child 14, and
      // stepping from one Line to the next has to skip a sibling.
      xml += "<Line><A>" + prefix + std::to_string(i) + "</A><B>b</B></Line><Gap/>";
    }
    return xml + "</S></Quorvel>";
  };
  DorvXml doc;
  doc.Load(folder.Write("one.xml", build("x", 50)));
  const auto at = [&](int i) { return doc.GetText("S/Line[" + std::to_string(i) + "]/A"); };
  for (int i = 0; i < 50; ++i) ASSERT_EQ(at(i), "x" + std::to_string(i));
  for (int i = 49; i >= 0; --i) ASSERT_EQ(at(i), "x" + std::to_string(i));
  // Mixes single steps in both directions, such as 45 to 44 and 25 to 26, with jumps across the
  // whole list, such as 0 to 49.
  for (int i : {7, 3, 45, 44, 0, 49, 25, 26, 24, 1}) ASSERT_EQ(at(i), "x" + std::to_string(i));
  EXPECT_EQ(at(50), "");

  // The second file is shorter and has other texts. Index 20 existed in the first file, so a
  // position kept from it would show up as an "x" text or as a hit at 20.
  doc.Load(folder.Write("two.xml", build("y", 10)));
  EXPECT_EQ(at(5), "y5");
  EXPECT_EQ(at(20), "");
  doc.Clear();
  EXPECT_EQ(at(5), "");
  doc.SetValue("S/Line[0]/A", "z0");
  doc.SetValue("S/Line[1]/A", "z1");
  EXPECT_EQ(at(1), "z1");
  // This already creates the third Line, so the SetValue that follows must find Line[2] and add
  // only A to it.
  doc.AddElement("/Quorvel/S", "Line", "");
  doc.SetValue("S/Line[2]/A", "z2");
  EXPECT_EQ(at(2), "z2");
  EXPECT_EQ(at(0), "z0");
}

// --- SetValue and AddElement --------------------------------------------------------------

TEST(DorvXmlSetValue, CreatesEveryMissingElementOnThePath) {
  DorvXml doc;
  doc.SetValue("Network/FireWallConfig", "Y");
  // Network exists by now, so this path must add a second child to it instead of a second Network.
  doc.SetValue("Network/IGDConfig", "Y");
  EXPECT_EQ(doc.GetXml(),
            "<Quorvel>\n  <Network>\n    <FireWallConfig>Y</FireWallConfig>\n"
            "    <IGDConfig>Y</IGDConfig>\n  </Network>\n</Quorvel>\n");
}

TEST(DorvXmlSetValue, CreatesOnlyTheNextFreeIndex) {
  DorvXml doc;
  doc.SetValue("S/Line[0]/A", "0");
  doc.SetValue("S/Line[1]/A", "1");
  EXPECT_EQ(doc.GetCount("/Quorvel/S"), 2);
  const Failure gap = CatchFailure([&] { doc.SetValue("S/Line[3]/A", "3"); });
  EXPECT_EQ(gap.number(), error::kInvalidArgument);
  EXPECT_NE(gap.description().find("S/Line[3]/A"), std::string::npos) << gap.description();
  // Below a newly created element only index 0 can exist.
  EXPECT_EQ(CatchFailure([&] { doc.SetValue("T/Line[1]", "x"); }).number(),
            error::kInvalidArgument);
  // A refused path must be judged as a whole before anything is created: T itself could have been
  // made, but T/Line[1] could not.
  EXPECT_EQ(doc.GetCount("/Quorvel/S"), 2);
  EXPECT_EQ(doc.GetText("T"), "");
  EXPECT_EQ(doc.GetXml().find("<T"), std::string::npos);  // the refused path created nothing
}

TEST(DorvXmlSetValue, ReplacesTheTextAndKeepsChildElements) {
  DorvXml doc;
  doc.SetValue("A/B", "inner");
  doc.SetValue("A", "first");
  // The text is replaced, not appended to, so the result is "second" and not "firstsecond"; the
  // child B stays in place throughout.
  doc.SetValue("A", "second");
  EXPECT_EQ(doc.GetText("A"), "second");
  EXPECT_EQ(doc.GetText("A/B"), "inner");
  doc.SetValue("A/B", "");
  EXPECT_EQ(doc.GetText("A/B"), "");
  // Setting empty text keeps the element and writes it as an empty tag; SetValue does not remove
  // elements.
  EXPECT_NE(doc.GetXml().find("<B />"), std::string::npos);
}

TEST(DorvXmlAddElement, AppendsAfterExistingChildren) {
  DorvXml doc;
  doc.AddElement("/Quorvel", "Error", "-1");
  doc.AddElement("/Quorvel", "Description", "why");
  // AddElement makes a new element even when the name is taken, so this Error lands after
  // Description. SetValue with the path Error would have overwritten the first one.
  doc.AddElement("/Quorvel", "Error", "2");
  EXPECT_EQ(doc.GetXml(),
            "<Quorvel>\n  <Error>-1</Error>\n  <Description>why</Description>\n"
            "  <Error>2</Error>\n</Quorvel>\n");
}

TEST(DorvXmlAddElement, RefusesAMissingParentAndABadName) {
  DorvXml doc;
  // Unlike SetValue, AddElement does not create what is missing above the new element, so the
  // parent has to exist first.
  const Failure missing = CatchFailure([&] { doc.AddElement("/Quorvel/Nope", "A", "x"); });
  EXPECT_EQ(missing.number(), error::kNotFound);
  EXPECT_NE(missing.description().find("/Quorvel/Nope"), std::string::npos);
  // The second argument is one element name and not a path, which is why "A/B" is refused along
  // with names that XML does not allow.
  for (const char* name : {"", "1A", "A B", "<A>", "A/B"}) {
    EXPECT_EQ(CatchFailure([&] { doc.AddElement("/Quorvel", name, "x"); }).number(),
              error::kInvalidArgument)
        << name;
  }
  EXPECT_EQ(doc.GetXml(), "<Quorvel />\n");
}

// --- records -----------------------------------------------------------------------------

TEST(DorvXmlRecords, RecordsAreLineElementsWithFieldsInTheOrderSet) {
  DorvXml list;
  list.Clear();
  for (int i = 0; i < 3; ++i) {
    list.BeginRecord();
    // While the record is open, the relative path Name means the Name inside this record's Line,
    // so each pass fills a different element.
    list.SetValue("Name", "n" + std::to_string(i));
    list.SetValue("Port", std::to_string(i));
    list.EndRecord();
  }
  EXPECT_EQ(list.GetCount("/Quorvel"), 3);
  EXPECT_EQ(list.GetText("Line[2]/Name"), "n2");

  DorvXml doc;
  doc.SetValue("FirewallEnabled", "Y");
  // Creates GloballyOpenPorts under the root and puts the list's Line elements below it, where
  // they keep their indexes.
  doc.AppendRecordList("GloballyOpenPorts", list);
  EXPECT_EQ(doc.GetCount("/Quorvel/GloballyOpenPorts"), 3);
  EXPECT_EQ(doc.GetText("GloballyOpenPorts/Line[1]/Port"), "1");
  const std::string xml = doc.GetXml();
  EXPECT_LT(xml.find("<FirewallEnabled>"), xml.find("<GloballyOpenPorts>"));
  EXPECT_LT(xml.find("<Name>n0</Name>"), xml.find("<Port>0</Port>"));
}

TEST(DorvXmlRecords, AppendedRecordsAreCopiesThatOutliveTheRecordList) {
  DorvXml list;
  DorvXml doc;
  list.BeginRecord();
  list.SetValue("Name", "app");
  list.EndRecord();
  doc.AppendRecordList("AuthorizedApplications", list);
  // The same list is emptied and filled again between the two appends. If doc shared elements with
  // it, the first section would lose its record or show the second one's.
  list.Clear();
  list.BeginRecord();
  list.SetValue("Port", "80");
  list.EndRecord();
  doc.AppendRecordList("GloballyOpenPorts", list);
  list.Clear();

  EXPECT_EQ(doc.GetText("AuthorizedApplications/Line[0]/Name"), "app");
  EXPECT_EQ(doc.GetText("GloballyOpenPorts/Line[0]/Port"), "80");
  // An empty Name shows that the second record started without fields left from the first.
  EXPECT_EQ(doc.GetText("GloballyOpenPorts/Line[0]/Name"), "");
  EXPECT_EQ(doc.GetCount("/Quorvel/AuthorizedApplications"), 1);
}

TEST(DorvXmlRecords, AnEmptyRecordListGivesAnEmptyElement) {
  DorvXml list;
  DorvXml doc;
  // The element is created even without records, so a reader can tell an empty list from one that
  // was not written.
  doc.AppendRecordList("StaticPortMappingCollection", list);
  EXPECT_EQ(doc.GetXml(), "<Quorvel>\n  <StaticPortMappingCollection />\n</Quorvel>\n");
  EXPECT_EQ(CatchFailure([&] { doc.AppendRecordList("bad name", list); }).number(),
            error::kInvalidArgument);
}

TEST(DorvXmlRecords, AbsolutePathsInsideARecordStartAtTheRoot) {
  DorvXml doc;
  doc.BeginRecord();
  doc.SetValue("Field", "in record");
  // A leading slash leaves the open record for this one call only; the record stays open, and
  // EndRecord still closes it.
  doc.SetValue("/Quorvel/Top", "at root");
  doc.EndRecord();
  doc.SetValue("After", "at root too");
  EXPECT_EQ(doc.GetText("Line[0]/Field"), "in record");
  EXPECT_EQ(doc.GetText("Top"), "at root");
  EXPECT_EQ(doc.GetText("Line[0]/Top"), "");
  EXPECT_EQ(doc.GetText("After"), "at root too");
}

TEST(DorvXmlRecords, BeginRecordClosesAnOpenRecordFirst) {
  DorvXml doc;
  doc.BeginRecord();
  doc.SetValue("A", "1");
  // Begun without ending the first record: the new Line must become its sibling under the root,
  // giving a root count of 2, and not its child.
  doc.BeginRecord();
  doc.SetValue("A", "2");
  doc.EndRecord();
  doc.EndRecord();  // nothing open: no effect
  EXPECT_EQ(doc.GetCount("/Quorvel"), 2);
  EXPECT_EQ(doc.GetText("Line[0]/A"), "1");
  EXPECT_EQ(doc.GetText("Line[1]/A"), "2");
}

TEST(DorvXmlRecords, ClearClosesTheOpenRecord) {
  DorvXml doc;
  doc.BeginRecord();
  doc.Clear();
  // Clear has removed the Line that the record was filling. Had the record stayed open, this
  // relative path would not lead to the root.
  doc.SetValue("A", "root");
  EXPECT_EQ(doc.GetXml(), "<Quorvel>\n  <A>root</A>\n</Quorvel>\n");
}

TEST(DorvXmlRecords, AListAppendedToItsOwnInstanceHoldsItsRecordsOnce) {
  DorvXml doc;
  doc.BeginRecord();
  doc.SetValue("A", "1");
  doc.EndRecord();
  // Source and target are the same document, and the new element is itself called Line. The root
  // therefore counts 2, while the new Line[1] holds only the one record that was there before the
  // call and no copy of itself.
  doc.AppendRecordList("Line", doc);
  EXPECT_EQ(doc.GetCount("/Quorvel"), 2);
  EXPECT_EQ(doc.GetCount("/Quorvel/Line[1]"), 1);
}

// --- text, escaping, forbidden characters --------------------------------------------------

TEST(DorvXmlText, TextIsEscapedAndComesBackUnchanged) {
  // Includes text that already looks like markup: "&amp;" must be escaped once more so that it
  // comes back as those five characters, not as a single ampersand. Blanks at the ends must
  // survive as well.
  const std::vector<std::string> texts = {
      "a < b && c > d",    "\"quoted\" 'single'", "]]>",
      "<![CDATA[x]]>",     "&amp; stays literal", "tab\there",
      "line\nbreak",       "  padded  ",          "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
      "%Target%\\prog.exe"};
  for (const auto& text : texts) {
    DorvXml doc;
    doc.SetValue("A", text);
    doc.AddElement("/Quorvel", "B", text);
    const std::string xml = doc.GetXml();
    EXPECT_TRUE(IsWellFormed(xml)) << text;
    EXPECT_EQ(doc.GetText("A"), text);
    // Reads the output with pugixml directly, so that the written text is judged by a parser and
    // not by DorvXml's own accessors.
    pugi::xml_document parsed;
    parsed.load_string(xml.c_str());
    EXPECT_EQ(std::string(parsed.child("Quorvel").child_value("B")), text) << xml;
  }
}

TEST(DorvXmlText, ForbiddenCharactersAndInvalidUtf8BecomeReplacementCharacters) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // Bytes that are not valid UTF-8 are replaced one by one, so the overlong pair gives two
  // replacements and the surrogate three. U+FFFE is validly encoded but forbidden, so its three
  // bytes together give one. The length 3 in the first case keeps the string from ending at the
  // NUL.
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x01\x08\x0b\x0c\x1f", r + r + r + r + r},
      {"ok\x7f", "ok\x7f"},                        // DEL is allowed in XML 1.0
      {"\xff", r},                                 // never valid in UTF-8
      {"x\xc3", "x" + r},                          // truncated sequence
      {"\xc0\xaf", r + r},                         // overlong
      {"\xed\xa0\x80", r + r + r},                 // UTF-16 surrogate
      {"\xef\xbf\xbe\xef\xbf\xbf", r + r},         // U+FFFE and U+FFFF
      {"\xf4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"\xc2\x85 \xc2\x9f", "\xc2\x85 \xc2\x9f"},  // C1 controls are allowed in XML 1.0
  };
  for (const auto& c : cases) {
    DorvXml doc;
    doc.SetValue("A", c.in);
    doc.AddElement("/Quorvel", "B", c.in);
    EXPECT_EQ(doc.GetText("A"), c.out);
    EXPECT_EQ(doc.GetText("B"), c.out);
    EXPECT_TRUE(IsWellFormed(doc.GetXml()));
    EXPECT_TRUE(IsWellFormed(doc.GetDocumentXml()));
  }
}

TEST(DorvXmlText, DocumentXmlIsXmlWithADeclarationInFront) {
  DorvXml doc;
  doc.SetValue("FirewallEnabled", "N");
  EXPECT_EQ(doc.GetDocumentXml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doc.GetXml());
  // The backward search from position 0 looks only at the start, so npos means that GetXml has no
  // declaration in front.
  EXPECT_EQ(doc.GetXml().rfind("<?xml", 0), std::string::npos);
}

// --- Load --------------------------------------------------------------------------------

TEST(DorvXmlLoad, ALoadedFileGivesLoadResultOneAndItsContent) {
  TempFolder folder;
  const std::string file = folder.Write(
      "IPPortConfig.xml",
      "<?xml version=\"1.0\"?>\n<!-- ports -->\n<Quorvel>\n  <FwOpenPort>\n    <Line>\n"
      "      <Name>Web &amp; more</Name>\n      <Port>80</Port>\n    </Line>\n"
      "  </FwOpenPort>\n</Quorvel>\n");
  DorvXml doc;
  // Set before loading to show that Load replaces the document and does not merge into it.
  doc.SetValue("Old", "gone");
  doc.Load(file);
  EXPECT_EQ(doc.LoadResult(), 1);
  EXPECT_EQ(doc.GetCount("/Quorvel/FwOpenPort"), 1);
  EXPECT_EQ(doc.GetText("FwOpenPort/Line[0]/Name"), "Web & more");
  EXPECT_EQ(doc.GetNumber("/Quorvel/FwOpenPort/Line[0]/Port"), 80);
  EXPECT_EQ(doc.GetText("Old"), "");
  // Comments outside the root element are part of the document too and are written out again.
  EXPECT_NE(doc.GetXml().find("<!-- ports -->"), std::string::npos);
}

// A configuration that is not there must not read as one that lists nothing.
TEST(DorvXmlLoad, AMissingFileIsANotFoundFailureNamingThePathAndGivesTheBareRoot) {
  TempFolder folder;
  DorvXml doc;
  // A good load comes first, so that the first failure has content to drop and a LoadResult of 1
  // to reset.
  doc.Load(folder.Write("ok.xml", "<Quorvel><A>1</A></Quorvel>"));
  ASSERT_EQ(doc.LoadResult(), 1);
  // A missing file, a missing folder and a path that goes on below a plain file are all reported
  // as the same failure.
  for (const std::string& path : {folder.File("absent.xml"), folder.File("no/such/folder.xml"),
                                  folder.File("ok.xml/below-a-file.xml")}) {
    const Failure f = CatchFailure([&] { doc.Load(path); });
    EXPECT_EQ(f.number(), error::kNotFound) << path;
    EXPECT_EQ(f.description(), "Cannot load " + path + ": there is no such file");
    EXPECT_EQ(doc.LoadResult(), 0) << path;
    EXPECT_EQ(doc.GetXml(), "<Quorvel />\n") << path;
  }
}

TEST(DorvXmlLoad, MalformedFilesFailWithFileLineAndColumn) {
  TempFolder folder;
  struct Case {
    const char* content;
    const char* where;  // expected "line L, column C", or "" to skip the check
  };
  // Lines and columns count from 1. In "  <A>1</B>" column 9 is the B of the wrong end tag, and in
  // "<A/><B/>" the second root starts at column 5. The case with column 49 also shows that a
  // repeated attribute and a comment after the root are accepted. CR, LF and CRLF each end one
  // line, so the last two cases give the same position.
  const std::vector<Case> cases = {
      {"<Quorvel>\n  <A>1</B>\n</Quorvel>", "line 2, column 9"},
      {"<Quorvel>\n<A>", "line 2"},
      {"", ""},
      {"just text", "line 1, column 1: text before the root element"},
      {"<A/><B/>", "line 1, column 5: a second root element <B>"},
      {"<Quorvel><A x='1' x='2'/></Quorvel><!-- fine --><B/>", "column 49: a second root"},
      // A text file with no XML in it stops being XML where its text begins, not at its end.
      {"\n\n[network]\nport=8080\nhost=example\n", "line 3, column 1: text before"},
      // Old Mac line ends count lines.
      {"<Quorvel>\r<A>\r1</B>\r</Quorvel>", "line 3, column 4"},
      {"<Quorvel>\r\n<A>\r\n1</B>\r\n</Quorvel>", "line 3, column 4"},
  };
  for (const auto& c : cases) {
    const std::string file = folder.Write("bad.xml", c.content);
    DorvXml doc;
    doc.SetValue("Old", "x");
    const Failure f = CatchFailure([&] { doc.Load(file); });
    EXPECT_EQ(f.number(), error::kInvalidData) << c.content;
    EXPECT_NE(f.description().find(file), std::string::npos) << f.description();
    // An empty where is found in any string, so the case with no content checks just the number,
    // the file name and the reset.
    EXPECT_NE(f.description().find(c.where), std::string::npos) << f.description();
    EXPECT_EQ(doc.LoadResult(), 0);
    EXPECT_EQ(doc.GetXml(), "<Quorvel />\n");
  }
}

TEST(DorvXmlLoad, AFolderIsAFailureNamingIt) {
  TempFolder folder;
  DorvXml doc;
  const Failure f = CatchFailure([&] { doc.Load(folder.path().string()); });
  EXPECT_NE(f.description().find(folder.path().string()), std::string::npos);
  EXPECT_NE(f.description().find("folder"), std::string::npos) << f.description();
  EXPECT_EQ(doc.LoadResult(), 0);
}

TEST(DorvXmlLoad, Utf16AndUtf8FilesWithByteOrderMarkLoad) {
  TempFolder folder;
  // The last character lies above U+FFFF and takes two UTF-16 units, so decoding has to join a
  // surrogate pair into one four-byte UTF-8 sequence.
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Quorvel><A>caf\u00e9 "
      u"\U0001F600</A></Quorvel>";
  // The byte order marks: FF FE announces the low byte first, FE FF the high byte first. U+00E9
  // then becomes E9 00 in le and 00 E9 in be.
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (const char16_t unit : text) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit & 0xFF);
  }
  const std::string utf8 = "\xEF\xBB\xBF<Quorvel><A>caf\xC3\xA9 \xF0\x9F\x98\x80</A></Quorvel>";
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"le.xml", le}, {"be.xml", be}, {"utf8.xml", utf8}}) {
    DorvXml doc;
    doc.Load(folder.Write(name, content));
    EXPECT_EQ(doc.LoadResult(), 1) << name;
    EXPECT_EQ(doc.GetText("A"), "caf\xC3\xA9 \xF0\x9F\x98\x80") << name;
  }
}

TEST(DorvXmlLoad, Utf16ParseErrorsGiveLineAndColumnOfTheText) {
  TempFolder folder;
  std::string le = "\xFF\xFE";
  // The text is plain ASCII, so a zero byte after each character makes it little-endian UTF-16.
  for (const char c : std::string("<Quorvel>\n<A></B>\n</Quorvel>")) {
    le += c;
    le += '\0';
  }
  DorvXml doc;
  const Failure f = CatchFailure([&] { doc.Load(folder.Write("bad16.xml", le)); });
  EXPECT_NE(f.description().find("line 2, column 6"), std::string::npos) << f.description();
}

TEST(DorvXmlLoad, ForbiddenCharactersInAFileNeverReachTheOutput) {
  TempFolder folder;
  // Puts forbidden characters into an attribute, text, CDATA, a comment and a processing
  // instruction, and adds an invalid UTF-8 byte. pugixml also lets the repeated attribute and the
  // "--" inside the comment through, so the file loads.
  const std::string file =
      folder.Write("dirty.xml",
                   "<Quorvel a=\"\x01\" a=\"dup\"><A>&#1;x\x02</A><B><![CDATA[\x03]]></B>"
                   "<!-- a -- b -\x04--><C>\xff</C><?pi \x05?></Quorvel>");
  DorvXml doc;
  doc.Load(file);
  ASSERT_EQ(doc.LoadResult(), 1);
  // The reference "&#1;" and the raw byte 2 each become one U+FFFD, with the x between them kept.
  EXPECT_EQ(doc.GetText("A"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(doc.GetText("C"), "\xEF\xBF\xBD");
  EXPECT_TRUE(IsWellFormed(doc.GetXml()));
  EXPECT_TRUE(IsWellFormed(doc.GetDocumentXml()));
}

TEST(DorvXmlLoad, DtdEntitiesAreNeverExpanded) {
  TempFolder folder;
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Quorvel [\n<!ENTITY l0 \"lol\">\n";
  // Each entity refers ten times to the one before it, so expanding l9 would give 10 to the ninth
  // power copies of "lol", about three billion characters.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs +=
      "<!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n<Quorvel><A>&l9;</A><B>&ext;</B></Quorvel>";
  DorvXml doc;
  doc.Load(folder.Write("laughs.xml", laughs));
  // The references come back as literal text: nothing was expanded, and the external entity did
  // not pull in the file it names.
  EXPECT_EQ(doc.GetText("A"), "&l9;");
  EXPECT_EQ(doc.GetText("B"), "&ext;");
  EXPECT_TRUE(IsWellFormed(doc.GetXml()));
}

TEST(DorvXmlLoad, AFileOver64MiBIsRefusedBeforeParsing) {
  TempFolder folder;
  const std::string file = folder.File("huge.xml");
  {
    std::filesystem::path p(file);
    // The temporary stream is closed at the end of this statement, so its one byte is on file
    // before the size is changed.
    std::ofstream(p).put('<');
    // One byte over the limit, 67108865 in all, is the smallest size that must be refused.
    std::filesystem::resize_file(p, 64ull * 1024 * 1024 + 1);  // sparse: costs no disk
  }
  DorvXml doc;
  const Failure f = CatchFailure([&] { doc.Load(file); });
  EXPECT_EQ(f.number(), error::kInvalidData);
  // Malformed XML gives kInvalidData as well, so the wording is what shows that the size was the
  // reason.
  EXPECT_NE(f.description().find("larger than"), std::string::npos) << f.description();
  EXPECT_NE(f.description().find(file), std::string::npos);
  EXPECT_EQ(doc.LoadResult(), 0);
}

TEST(DorvXmlLoad, AnyRootIsKeptAndAbsolutePathsUseIt) {
  TempFolder folder;
  DorvXml doc;
  doc.Load(
      folder.Write("status.xml", "<Status><Network><LocalIP>1.2.3.4</LocalIP></Network></Status>"));
  EXPECT_EQ(doc.GetText("Network/LocalIP"), "1.2.3.4");
  EXPECT_EQ(doc.GetText("/Status/Network/LocalIP"), "1.2.3.4");
  // The loaded root is Status, so an absolute path starting with Quorvel is an invalid argument
  // and not just an absent element.
  EXPECT_EQ(CatchFailure([&] { doc.GetText("/Quorvel/Network"); }).number(),
            error::kInvalidArgument);
}

// --- GetNumber ---------------------------------------------------------------------------

TEST(DorvXmlGetNumber, ReadsSigned32BitDecimalsWithSurroundingBlanks) {
  // Leading zeros do not switch to octal, and both ends of the 32-bit range are still valid; the
  // next test goes one step past each of them.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"80", 80},
      {" 8080 ", 8080},
      {"\t\n42\r\n", 42},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"-0", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
  };
  for (const auto& [text, value] : cases) {
    DorvXml doc;
    doc.SetValue("N", text);
    EXPECT_EQ(doc.GetNumber("N"), value) << '"' << text << '"';
    EXPECT_EQ(doc.GetNumber("/Quorvel/N"), value);
  }
}

TEST(DorvXmlGetNumber, FailuresNameThePathAndTheText) {
  struct Case {
    const char* text;  // nullptr: the element is absent
    std::int32_t number;
  };
  // Text that is not a whole decimal number is a type mismatch, while a proper number out of range
  // is an overflow. The twenty-digit case exceeds 64 bits too, so a wider intermediate type alone
  // would not catch it.
  const std::vector<Case> cases = {
      {nullptr, error::kTypeMismatch},
      {"", error::kTypeMismatch},
      {"   ", error::kTypeMismatch},
      {"abc", error::kTypeMismatch},
      {"80abc", error::kTypeMismatch},
      {"8 0", error::kTypeMismatch},
      {"0x50", error::kTypeMismatch},
      {"1.5", error::kTypeMismatch},
      {"+-1", error::kTypeMismatch},
      {"-", error::kTypeMismatch},
      {"2147483648", error::kOverflow},
      {"-2147483649", error::kOverflow},
      {"99999999999999999999", error::kOverflow},
  };
  for (const auto& c : cases) {
    DorvXml doc;
    // With nullptr the element is not created. It then fails like empty text, and the message
    // shows the text as an empty pair of quotes.
    if (c.text) doc.SetValue("S/Line[0]/ExternalPort", c.text);
    const Failure f = CatchFailure([&] { doc.GetNumber("S/Line[0]/ExternalPort"); });
    const std::string shown = c.text ? c.text : "(absent)";
    EXPECT_EQ(f.number(), c.number) << shown;
    EXPECT_NE(f.description().find("S/Line[0]/ExternalPort"), std::string::npos) << f.description();
    EXPECT_NE(f.description().find('"' + std::string(c.text ? c.text : "") + '"'),
              std::string::npos)
        << f.description();
  }
}

TEST(DorvXmlMove, AMovedInstanceKeepsItsDocument) {
  DorvXml a;
  a.SetValue("A", "1");
  DorvXml b(std::move(a));
  EXPECT_EQ(b.GetText("A"), "1");
  // This instance already has a bare root of its own, which the move assignment must replace. The
  // moved-from a and b are not read again, so the test says nothing about their state.
  DorvXml c;
  c = std::move(b);
  EXPECT_EQ(c.GetText("A"), "1");
}

}  // namespace
}  // namespace portwright
