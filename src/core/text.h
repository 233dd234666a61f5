#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers that every layer shares; nothing here knows a document or a protocol.
namespace portwright {

// The text without leading and trailing blanks (space, tab, carriage return, line feed).
std::string_view Trim(std::string_view text);

// The part of a qualified XML name after its prefix ("s:Body" gives "Body").
std::string_view LocalName(std::string_view qualified_name);

// A Boolean as the documents and stores write it: "Y" or "N".
inline std::string_view YesNo(bool value) {
  return value ? "Y" : "N";
}

// What DecodeUtf8 returns for a byte sequence that is not UTF-8.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
// The replacement for a sequence or character that cannot be kept.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Decodes one UTF-8 sequence at text[pos] and advances pos past it; for an invalid sequence,
// advances past the longest prefix that could have started a valid one (at least one byte)
// and returns kInvalidCodePoint.
char32_t DecodeUtf8(std::string_view text, std::size_t& pos);
// Appends the code point to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, so
// that bytes from outside (a gateway may send bytes from beyond its own buffers) cannot spoil
// our documents.
std::string ValidUtf8(std::string_view text);

// Text as XML character data: &, <, >, " and ' become entities, tab, line feed and carriage
// return character references. Throws Failure (invalid argument) naming `what` for a
// character that XML 1.0 cannot carry.
std::string XmlEscape(std::string_view text, std::string_view what);

}  // namespace portwright
