/*
 * Pins down the text helpers with tables of inputs and exact results: trimming, XML names and
 * escaping, UTF-8, UTC times and the guessing of misspelt words. The tests share no state, so a
 * row can be added to one table without touching the others. The last two belong together, since
 * the distances expected of EditDistance explain which words NearestWord may offer.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/failure.h"

namespace portwright {
namespace {

TEST(Trim, DropsBlanksAtBothEndsOnly) {
  // The vertical tab row tells Trim from a version built on std::isspace, which would drop \v as
  // well.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {" \t\r\n", ""},    {"x", "x"},
      {" a b ", "a b"}, {"\r\nv\r\n", "v"}, {"\va\v", "\va\v"},  // only the four blanks
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Trim(text), expected) << text;
}

TEST(LocalName, DropsThePrefix) {
  // The cut comes at the first colon, so "a:b:c" keeps "b:c", and an empty prefix is dropped too.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Body", "Body"}, {"s:Body", "Body"}, {"a:b:c", "b:c"}, {":x", "x"}, {"", ""}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(LocalName(name), expected) << name;
}

TEST(YesNo, WritesYOrN) {
  EXPECT_EQ(YesNo(true), "Y");
  EXPECT_EQ(YesNo(false), "N");
}

TEST(Utf8, AppendThenDecodeGivesTheCodePointBack) {
  // Covers encodings of one to four bytes; U+0000 must be stored as a real byte, not taken for the
  // end of the text.
  for (const char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\uFFFD', U'\U0001F600'}) {
    std::string text;
    AppendUtf8(text, cp);
    std::size_t pos = 0;
    EXPECT_EQ(DecodeUtf8At(text, pos), cp);
    EXPECT_EQ(pos, text.size());
  }
}

TEST(FormatUtcTime, WritesIso8601InUtc) {
  // -1 needs division that rounds down: day -1, second 86399, where truncation would give day 0.
  // 951782400 is exactly 11016 days, a leap day in a century year.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00Z"},         {1700003600, "2023-11-14T23:13:20Z"},
      {951782400, "2000-02-29T00:00:00Z"}, {4107542399, "2100-02-28T23:59:59Z"},
      {-1, "1969-12-31T23:59:59Z"},        {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatUtcTime(seconds), text) << seconds;
}

// One escaper, two forms: character data anywhere, and attributes as pugixml writes them.
TEST(AppendXmlEscaped, EscapesEachFormAsItsReaderExpects) {
  struct Case {
    std::string_view text;
    XmlEscaping escaping;
    std::string_view escaped;
  };
  // Both forms write tab, line feed and carriage return as references, because an XML reader would
  // otherwise normalize some of them away. The attribute form pads the number to two digits and
  // leaves > and ' as they are.
  const Case cases[] = {
      {"a&b<c>d\"e'f", XmlEscaping::kCharacterData, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"a&b<c>d\"e'f", XmlEscaping::kAttributeAsPugixml, "a&amp;b&lt;c>d&quot;e'f"},
      {"\t\n\r", XmlEscaping::kCharacterData, "&#9;&#10;&#13;"},
      {"\t\n\r", XmlEscaping::kAttributeAsPugixml, "&#09;&#10;&#13;"},
      {std::string_view("\x01\x1f", 2), XmlEscaping::kAttributeAsPugixml, "&#01;&#31;"},
      {"caf\xC3\xA9 ~", XmlEscaping::kCharacterData, "caf\xC3\xA9 ~"},
  };
  for (const Case& c : cases) {
    // The bracket shows that the escaper appends and keeps what the string already held.
    std::string out = "[";
    AppendXmlEscaped(out, c.text, c.escaping, "the text");
    EXPECT_EQ(out, "[" + std::string(c.escaped)) << c.text;
  }
  EXPECT_EQ(EscapeXmlCharacterData("<&>", "the text"), "&lt;&amp;&gt;");
}

TEST(AppendXmlEscaped, CharacterDataRefusesWhatXmlCannotCarry) {
  std::string out;
  try {
    // The same byte is written as a reference in the attribute form above; the last argument opens
    // the error message.
    AppendXmlEscaped(out, std::string_view("a\x01", 2), XmlEscaping::kCharacterData, "The name");
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kInvalidArgument);
    EXPECT_EQ(failure.description(), "The name holds control character 1, which XML cannot carry");
  }
}

TEST(EditDistance, CountsEditsAndSwapsIgnoringTheCaseOfLetters) {
  struct Case {
    std::string_view a, b;
    std::size_t distance;
  };
  // "Protcool" is one swap away, where plain insertions, deletions and substitutions would need
  // two. "keep" and "config" share no letter and are really 6 apart, so the expected 3 shows that
  // the result is capped there.
  const Case cases[] = {
      {"config", "config", 0},
      {"confg", "config", 1},
      {"QUERY", "query", 0},
      {"Protocl", "Protocol", 1},
      {"Protcool", "Protocol", 1},
      {"FwOpenPorts", "FwOpenPort", 1},
      {"", "abc", 3},
      {"abc", "xyz", 3},
      {"keep", "config", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(NearestWord, NamesALikelyMisspellingOnly) {
  const std::vector<std::string_view> words = {"query", "clear", "config", "keep", "check"};
  EXPECT_EQ(NearestWord("confg", words), "config");
  EXPECT_EQ(NearestWord("CONFIG", words), "config");
  EXPECT_EQ(NearestWord("kep", words), "keep");
  // This word, "ab" and "" are each at least 3 edits from every listed word, so none is near
  // enough and the answer is empty.
  EXPECT_EQ(NearestWord("frobnicate", words), "");
  EXPECT_EQ(NearestWord("ab", words), "");
  EXPECT_EQ(NearestWord("", words), "");
}

}  // namespace
}  // namespace portwright
