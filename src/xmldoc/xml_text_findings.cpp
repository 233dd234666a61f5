/*
 * Explains where and why a text is not proper XML, including faults that pugixml reads without
 * complaint. WhereNotXml takes its answer from the parser first and turns to OutsideRootElement
 * when the parser found no root or several. LexicalFindings does not parse at all: it scans the
 * raw bytes for stray ampersands and invalid UTF-8, so it also works on text that does not parse.
 * Offsets are byte positions in the text passed in, and the functions share no state.
 */
#include "xmldoc/xml_text_findings.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/text.h"
#include "xmldoc/xml_text.h"

namespace portwright {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Takes any byte from 0x80 up without decoding it. That is enough here, as it only decides how
// much text after an '&' a message quotes.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The length of a reference that XML knows at `pos` ('&' there), or 0.
std::size_t ReferenceLength(std::string_view text, std::size_t pos) {
  const std::size_t semicolon = text.find(';', pos + 1);
  // Allows at most 11 characters between '&' and ';', so a semicolon far off in ordinary text does
  // not count as the end of a reference.
  if (semicolon == std::string_view::npos || semicolon - pos > 12) return 0;
  const std::string_view body = text.substr(pos + 1, semicolon - pos - 1);
  if (body == "amp" || body == "lt" || body == "gt" || body == "quot" || body == "apos") {
    // The 2 stands for the '&' and the ';': "&lt;" has a body of 2 and a length of 4.
    return body.size() + 2;
  }
  if (body.size() > 1 && body[0] == '#') {
    // XML allows only the small x. "&#X41;" is therefore checked as decimal, fails on the X and
    // yields 0.
    const bool hex = body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (!digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF"
                                                        : "0123456789") == std::string_view::npos) {
      return body.size() + 2;
    }
  }
  return 0;
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

std::optional<TextFinding> OutsideRootElement(std::string_view text) {
  // As a fragment, pugixml keeps what stands outside the root as nodes of their own.
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), kXmlParseOptions | pugi::parse_fragment,
                       pugi::encoding_utf8)) {
    return std::nullopt;  // the parser's own message tells where
  }
  bool root_seen = false;
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    const std::ptrdiff_t offset = node.offset_debug();
    // pugixml gives a negative offset when it cannot tell the position; such a node cannot be
    // reported.
    if (offset < 0) continue;
    if (node.type() == pugi::node_element) {
      if (root_seen) {
        // The offset of an element is that of its name, so one less points at the '<'.
        return TextFinding{static_cast<std::size_t>(offset > 0 ? offset - 1 : 0),
                           "a second root element <" + std::string(node.name()) +
                               "> is not XML: a document has one root element"};
      }
      root_seen = true;
    } else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      const std::string_view value = node.value();
      const std::size_t first = value.find_first_not_of(kBlanks);
      if (first == std::string_view::npos) continue;
      // The value's line ends are the parser's; its offset is where the text starts.
      std::size_t at = static_cast<std::size_t>(offset);
      std::size_t seen = 0;
      // The parser turns CR LF into a single LF, so an index into the value falls behind the
      // source. Walking the source and taking CR LF as one step makes up for it: if the node
      // starts at 4 and holds CR, LF, blank, "x", then first is 2 and at goes 4, 6, 7, where the
      // "x" stands.
      while (at < text.size() && seen < first) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
        ++at;
        ++seen;
      }
      return TextFinding{
          at,
          std::string(root_seen ? "text after the root element" : "text before the root element") +
              " is not XML" + (root_seen ? "" : ": is this an XML file at all?")};
    }
  }
  return std::nullopt;
}

std::optional<TextFinding> WhereNotXml(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), kXmlParseOptions, pugi::encoding_utf8);
  // A text without any root element is let through here, because OutsideRootElement can often
  // point at the stray text itself.
  if (!parsed && parsed.status != pugi::status_no_document_element) {
    return TextFinding{parsed.offset < 0 ? 0 : static_cast<std::size_t>(parsed.offset),
                       parsed.description()};
  }
  // pugixml accepts several root elements without an error, so they have to be counted.
  std::size_t elements = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++elements;
  }
  if (parsed && elements == 1) return std::nullopt;
  if (auto outside = OutsideRootElement(text)) return outside;
  // The only parse failure that gets this far is the missing root element, which has no place of
  // its own; the end of the text stands in for it.
  if (!parsed) return TextFinding{text.size(), parsed.description()};
  return TextFinding{text.size(), "the document must have exactly one root element"};
}

std::vector<TextFinding> LexicalFindings(std::string_view text, std::size_t most) {
  // The limit applies to each list separately, so up to twice `most` findings can come back.
  // Reaching it does not stop the scan, as the other list may still have room.
  std::vector<TextFinding> ampersands, bytes;
  // The byte order mark is stepped over but still counts in the offsets.
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto skip_to = [&](std::string_view end) {
    const std::size_t found = text.find(end, pos);
    // Without an end marker the rest of the text is skipped, which ends the main loop.
    pos = found == std::string_view::npos ? text.size() : found + end.size();
  };
  const bool utf8 = !DeclaresLatin1(text);
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      const std::size_t start = pos;
      skip_to("-->");
      // Comments may hold any character, but still only UTF-8.
      for (std::size_t i = start; utf8 && i < pos;) {
        // The decoder advances i, so the start of the sequence must be kept for the finding.
        const std::size_t at = i;
        if (DecodeUtf8At(text, i) == kNotUtf8 && bytes.size() < most) {
          bytes.push_back({at, ""});
        }
      }
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      // An '&' inside CDATA is plain text and must not be reported; the same holds for processing
      // instructions below.
      skip_to("]]>");
      continue;
    }
    if (rest.starts_with("<?")) {
      skip_to("?>");
      continue;
    }
    if (rest.front() == '&' && ReferenceLength(text, pos) == 0 && ampersands.size() < most) {
      std::size_t end = pos + 1;
      while (end < text.size() && end - pos < 20 && IsNameByte(text[end])) ++end;
      // "&nbsp;" is quoted whole, as end stops at its ';' at 5. "& b" and "&;" have no name before
      // a semicolon and count as a bare '&'.
      const bool named = end < text.size() && text[end] == ';' && end > pos + 1;
      ampersands.push_back(
          {pos, named ? "\"" + std::string(text.substr(pos, end + 1 - pos)) +
                            "\" is no reference XML knows without a DTD: it is read as written; "
                            "write &amp; for an '&'"
                      : "a bare '&' is not XML: write &amp; (it is read as '&', other XML "
                        "tools refuse the file)"});
    }
    if (utf8) {
      const std::size_t at = pos;
      if (DecodeUtf8At(text, pos) == kNotUtf8 && bytes.size() < most) bytes.push_back({at, ""});
    } else {
      // In a declared Latin-1 text a byte is a character, so nothing can be invalid.
      ++pos;
    }
  }
  // The scan stored only offsets; the message is built here, once for both places that add to this
  // list.
  for (TextFinding& finding : bytes) {
    finding.message = "byte " + Hex(static_cast<unsigned char>(text[finding.offset])) +
                      " is not UTF-8: it is read as U+FFFD (\xEF\xBF\xBD), which then stands in "
                      "names and texts; save the file as UTF-8";
  }
  ampersands.insert(ampersands.end(), bytes.begin(), bytes.end());
  // Merges the two kinds into text order. Offsets cannot tie, since an '&' is itself valid UTF-8.
  std::sort(ampersands.begin(), ampersands.end(),
            [](const TextFinding& a, const TextFinding& b) { return a.offset < b.offset; });
  return ampersands;
}

bool DeclaresLatin1(std::string_view text) {
  if (!text.starts_with("<?xml")) return false;
  const std::size_t end = text.find("?>");
  // Only the declaration is searched, so an encoding named later in the text has no effect. If
  // "?>" is missing, end is npos and the whole text is taken.
  std::string declaration(text.substr(0, end));
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up can be as plain char.
  std::transform(declaration.begin(), declaration.end(), declaration.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string_view name : {"iso-8859-1", "latin1", "latin-1", "iso_8859-1"}) {
    if (declaration.find("encoding=\"" + std::string(name) + "\"") != std::string::npos ||
        declaration.find("encoding='" + std::string(name) + "'") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace portwright
