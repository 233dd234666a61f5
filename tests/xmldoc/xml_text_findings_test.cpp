#include "xmldoc/xml_text_findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmldoc/xml_text.h"

namespace portwright {
namespace {

std::string Where(std::string_view text, std::size_t offset) {
  const auto [line, column] = LineAndColumn(text, offset);
  return std::to_string(line) + ":" + std::to_string(column);
}

TEST(XmlTextFindings, LinesEndAtLfCrLfAndALoneCr) {
  EXPECT_EQ(Where("a\nb\nc", 4), "3:1");
  EXPECT_EQ(Where("a\r\nb\r\nc", 6), "3:1");
  EXPECT_EQ(Where("a\rb\rc", 4), "3:1");
  EXPECT_EQ(Where("a\r\rb", 3), "3:1");
  EXPECT_EQ(Where("ab\r\n", 2), "1:3");  // the CR of a CR LF is still on its line
}

// A text that is not one document: where it stops being one, and in what words.
TEST(XmlTextFindings, WhereNotXmlPointsAtTheLineWhereTheTextStopsBeingXml) {
  struct Case {
    std::string text;
    std::string where;  // "" for a text that loads
    std::string says;
  };
  const std::vector<Case> cases = {
      {"<Quorvel><A>1</A></Quorvel>", "", ""},
      {"<Quorvel/>\n", "", ""},
      {"hello\nworld\n", "1:1", "text before the root element"},
      {"  \n\t\n[section]\nkey=value\n", "3:1", "text before the root element"},
      {"\r\r  x=1\r", "3:3", "text before the root element"},
      {"<Quorvel/>\n<Second/>", "2:1", "a second root element <Second>"},
      {"<Quorvel>\n  <A>1</B>\n</Quorvel>", "2:9", "mismatch"},
      {"", "1:1", "No document element"},
      {"<!-- only a comment -->", "1:24", "No document element"},
  };
  for (const Case& c : cases) {
    const auto found = WhereNotXml(c.text);
    if (c.where.empty()) {
      EXPECT_FALSE(found) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(Where(c.text, found->offset), c.where) << c.text;
    EXPECT_NE(found->message.find(c.says), std::string::npos) << found->message;
  }
  // What the parser lets pass outside the root is still no XML.
  const auto after = OutsideRootElement("<Quorvel/>\n\n  trailing words\n");
  ASSERT_TRUE(after);
  EXPECT_EQ(Where("<Quorvel/>\n\n  trailing words\n", after->offset), "3:3");
  EXPECT_NE(after->message.find("text after the root element"), std::string::npos);
  EXPECT_FALSE(OutsideRootElement("<?xml version=\"1.0\"?>\n<!-- c -->\n<Quorvel/>\n<!-- d -->\n"));
}

// A bare '&' and bytes that are not UTF-8 are found where they stand; references, comments,
// CDATA and processing instructions are no findings.
TEST(XmlTextFindings, BareAmpersandsAndBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::vector<std::string> where;
    std::string says;  // of the first finding
  };
  const std::vector<Case> cases = {
      {"<Q><A>a &amp; b &lt;&gt;&quot;&apos; &#38; &#x26;</A></Q>", {}, ""},
      {"<Q><!-- a & b --><![CDATA[a & b]]><?pi a & b?></Q>", {}, ""},
      {"<Q><A>Tom & Jerry</A></Q>", {"1:11"}, "a bare '&' is not XML"},
      {"<Q>\n<A x='a&b'>1</A></Q>", {"2:8"}, "a bare '&'"},
      {"<Q><A>&nbsp;</A></Q>", {"1:7"}, "\"&nbsp;\" is no reference"},
      {"<Q>\n<Name>caf\xE9</Name>\n</Q>", {"2:10"}, "byte 0xE9 is not UTF-8"},
      {"<Q>\r<Name>\xC3\xA9t\xC3\xA9 \xFF&</Name></Q>", {"2:11", "2:12"}, "byte 0xFF"},
      {"<Q><!-- \x80 --></Q>", {"1:9"}, "byte 0x80"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><Q>caf\xE9</Q>", {}, ""},
      {"\xEF\xBB\xBF<Q>caf\xC3\xA9</Q>", {}, ""},
  };
  for (const Case& c : cases) {
    const auto found = LexicalFindings(c.text);
    std::vector<std::string> where;
    for (const TextFinding& f : found) where.push_back(Where(c.text, f.offset));
    EXPECT_EQ(where, c.where) << c.text;
    if (!found.empty()) {
      EXPECT_NE(found.front().message.find(c.says), std::string::npos) << found.front().message;
    }
  }
  // A file full of mistakes is not a flood of findings.
  EXPECT_EQ(LexicalFindings(std::string(500, '&'), 20).size(), 20U);
}

}  // namespace
}  // namespace portwright
