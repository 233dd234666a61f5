/*
 * Checks the rules for names, comments and text in XML, and the functions that make a string fit
 * them. The repairing functions must leave valid input unchanged, and a repaired name must pass
 * IsXmlName.
 */
#include "xmldoc/xml_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace portwright {
namespace {

TEST(XmlText, NamesFollowXml10) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Quorvel", true},     {"_x", true},
      {"a:b", true},         {"a-b.c1", true},
      {"caf\xC3\xA9", true}, {"\xC3\xA9t\xC3\xA9", true},  // non-ASCII letters
      {"", false},           {"1a", false},
      {"-a", false},         {".a", false},
      {"a b", false},        {"a/b", false},
      {"a[0]", false},       {"\xC3", false},
      {"a\x01", false},      {"\xC3\x97x", false},  // U+00D7 cannot start a name
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsXmlName(name), valid) << name;
}

TEST(XmlText, SafeNamesReplaceWhatIsNotAllowed) {
  EXPECT_EQ(XmlSafeName("ok"), "ok");
  // A digit may follow but not start a name, so it becomes U+FFFD. The literal is split because
  // "a" is a hex digit and would join the escape before it.
  EXPECT_EQ(XmlSafeName("1a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(XmlSafeName("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(IsXmlName(XmlSafeName("\xC3\x97\x01-")));
}

TEST(XmlText, CommentsNeverHoldDoubleHyphensOrEndInOne) {
  // A blank follows a hyphen that stands before another hyphen or at the end, so "---" becomes "-
  // - - ".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"}, {"a--b", "a- -b"}, {"---", "- - - "}, {"end-", "end- "}, {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(XmlSafeComment(in), out) << in;
}

TEST(XmlText, SafeTextKeepsValidTextUnchanged) {
  // Includes U+E000, the first character after the surrogates, and U+FFFD itself, which is valid
  // when it stands in the input.
  for (const std::string text :
       {"", "plain", "tab\tlf\ncr\r", "\xF0\x9F\x98\x80", "\xEE\x80\x80", "\xEF\xBF\xBD"}) {
    EXPECT_TRUE(IsXmlSafeText(text)) << text;
    EXPECT_EQ(XmlSafeText(text), text);
  }
}

}  // namespace
}  // namespace portwright
