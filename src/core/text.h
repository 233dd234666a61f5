#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text helpers that every layer shares; nothing here knows a document or a protocol.
namespace portwright {

// The text without leading and trailing blanks (space, tab, carriage return, line feed).
std::string_view Trim(std::string_view text);

// The part of a qualified XML name after its prefix ("s:Body" gives "Body").
std::string_view LocalName(std::string_view qualified_name);

// The fewest single-character insertions, deletions, replacements or swaps of two neighbours
// that turn one text into the other, counted case-insensitively for ASCII letters; at most
// `cap` (texts whose lengths alone differ by that much are not compared).
std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t cap = 3);

// The candidate nearest to `word`, when one is near enough to be a likely misspelling (within
// a third of its length, at most two edits); empty otherwise.
std::string_view NearestWord(std::string_view word,
                             const std::vector<std::string_view>& candidates);

// A Boolean as the documents and stores write it: "Y" or "N".
inline std::string_view YesNo(bool value) {
  return value ? "Y" : "N";
}

// What DecodeUtf8At returns for a byte sequence that is not UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;
// The replacement for a sequence or character that cannot be kept.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Decodes the UTF-8 sequence at text[pos] and advances pos past it. For a sequence that is not
// UTF-8 (overlong, surrogate, above U+10FFFF, cut short) returns kNotUtf8 and advances past the
// longest prefix that could have started a valid sequence, at least one byte.
char32_t DecodeUtf8At(std::string_view text, std::size_t& pos);
// Appends the code point to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string Utf8Repaired(std::string_view text);

// How text is escaped for XML.
enum class XmlEscaping {
  // Character data for any element or attribute: &, <, >, " and ' become entities, tab, line
  // feed and carriage return character references; any other control character, which XML 1.0
  // cannot carry, is refused.
  kCharacterData,
  // An attribute value as pugixml writes and reads it (the firewall's store): &, < and " become
  // entities and every control character a two-digit character reference, so that line breaks,
  // tabs and leading blanks come back unchanged.
  kAttributeAsPugixml,
};

// Appends the text to `out`, escaped. Throws Failure (invalid argument) naming `what` for a
// character that the escaping cannot carry.
void AppendXmlEscaped(std::string& out, std::string_view text, XmlEscaping escaping,
                      std::string_view what);

// The text escaped as XML character data (XmlEscaping::kCharacterData).
std::string EscapeXmlCharacterData(std::string_view text, std::string_view what);

// A time in seconds since 1970 (UTC) as ISO 8601 text: "2024-06-01T12:00:00Z".
std::string FormatUtcTime(std::int64_t seconds);

}  // namespace portwright
