#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Utf8, AppendThenDecodeGivesTheCodePointBack) {
  for (const char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\uFFFD', U'\U0001F600'}) {
    std::string text;
    AppendUtf8(text, cp);
    std::size_t pos = 0;
    EXPECT_EQ(DecodeUtf8At(text, pos), cp);
    EXPECT_EQ(pos, text.size());
  }
}

}  // namespace
}  // namespace portwright
