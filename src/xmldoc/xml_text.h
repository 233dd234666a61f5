#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"

namespace portwright {

// How every document is parsed: comments and processing instructions are kept, so that a file
// written back keeps them. No DOCTYPE node, and no entity expansion beyond the five predefined
// ones and character references: pugixml never expands DTD entities.
inline constexpr unsigned kXmlParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// The text as valid UTF-8 holding only XML 1.0 characters: invalid UTF-8 sequences and
// forbidden code points (controls other than tab, LF, CR; U+FFFE, U+FFFF) become U+FFFD.
std::string XmlSafeText(std::string_view text);
// True when the text needs no change by XmlSafeText.
bool IsXmlSafeText(std::string_view text);
// True when the text is a valid XML 1.0 element name in UTF-8.
bool IsXmlName(std::string_view name);
// A valid XML name made from `name` (non-empty): every character not allowed at its place
// becomes U+FFFD, which is allowed everywhere in a name.
std::string XmlSafeName(std::string_view name);
// Comment text that keeps a comment well-formed: safe characters, no "--", no final '-'.
std::string XmlSafeComment(std::string_view text);

// Appends the document to `out` as UTF-8, indented by two blanks, with pugixml's format flags.
void AppendSerialized(std::string& out, const pugi::xml_document& doc, unsigned flags);

// Decodes a file's text from UTF-16 (byte order from the mark, or guessed from "<") to UTF-8
// into `out`, so that parse offsets count in text we hold; unpaired surrogates become U+FFFD.
// False, and `out` untouched, when the text is not UTF-16.
bool DecodeUtf16(const std::string& data, std::string& out);

// 1-based line and column (in characters) of a byte offset in UTF-8 text; LF, CR LF and a
// lone CR each end a line.
std::pair<std::size_t, std::size_t> LineAndColumn(std::string_view text, std::size_t offset);

// Makes every name and text in the tree fit for well-formed output, in place: the parser
// accepts forbidden characters, invalid UTF-8, duplicate attributes and "--" in comments.
void MakeTreeSafe(pugi::xml_node top);

}  // namespace portwright
