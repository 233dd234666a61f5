#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"

namespace portwright {
namespace {

TEST(Trim, DropsBlanksAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {" \t\r\n", ""},    {"x", "x"},
      {" a b ", "a b"}, {"\r\nv\r\n", "v"}, {"\va\v", "\va\v"},  // only the four blanks
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Trim(text), expected) << text;
}

TEST(LocalName, DropsThePrefix) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Body", "Body"}, {"s:Body", "Body"}, {"a:b:c", "b:c"}, {":x", "x"}, {"", ""}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(LocalName(name), expected) << name;
}

TEST(YesNo, WritesYOrN) {
  EXPECT_EQ(YesNo(true), "Y");
  EXPECT_EQ(YesNo(false), "N");
}

TEST(ValidUtf8, ReplacesEachByteOfAnInvalidSequenceAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain\t\x01", "plain\t\x01"},  // controls are UTF-8; XML is not asked here
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                     // a byte that starts nothing
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: two lone bytes
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A"},                                                     // cut short: one per byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ValidUtf8(text), expected);
}

TEST(Utf8, AppendThenDecodeGivesTheCodePointBack) {
  for (const char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\uFFFD', U'\U0001F600'}) {
    std::string text;
    AppendUtf8(text, cp);
    std::size_t pos = 0;
    EXPECT_EQ(DecodeUtf8(text, pos), cp);
    EXPECT_EQ(pos, text.size());
  }
}

TEST(XmlEscape, EscapesMarkupAndLineBreaksAndRefusesOtherControls) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Tom & Jerry's <Game> \"x\"", "Tom &amp; Jerry&apos;s &lt;Game&gt; &quot;x&quot;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(XmlEscape(text, "the text"), expected);
  try {
    XmlEscape(std::string_view("a\x01", 2), "The name");
    ADD_FAILURE() << "a control character was accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kInvalidArgument);
    EXPECT_NE(failure.description().find("The name"), std::string::npos);
  }
}

}  // namespace
}  // namespace portwright
