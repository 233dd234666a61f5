/*
 * Makes names, texts and whole pugixml trees fit to be written as XML, and prepares raw file text
 * for parsing and error messages. The Is... checks and the XmlSafe... repairs share the same
 * character tests, so text that passes a check is returned unchanged by its repair. MakeTreeSafe
 * applies them to a loaded tree in place, and belongs before AppendSerialized when the tree came
 * from the parser. DecodeUtf16 yields the UTF-8 text in which LineAndColumn then counts.
 */
#include "xmldoc/xml_text.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/text.h"

namespace portwright {
namespace {

// The text functions pass the decoder's result here without testing for kNotUtf8, so they depend
// on that value lying outside these ranges.
bool IsXmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Must accept nothing that IsXmlChar refuses, since IsXmlSafeText skips the decoder for these
// bytes.
bool IsPlainAscii(unsigned char c) {
  return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
}

// The gaps are deliberate parts of the XML rule: 0xD7 and 0xF7, the multiplication and division
// signs, are not name characters. U+FFFD falls in the range 0xFDF0 to 0xFFFD, so XmlSafeName can
// put it even in first place.
bool IsNameStartChar(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

namespace {
// Holds only a reference, so the string must outlive the writer. pugixml may deliver the document
// in several pieces, which is why write appends.
class StringWriter final : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};
}  // namespace

void AppendSerialized(std::string& out, const pugi::xml_document& doc, unsigned flags) {
  StringWriter writer(out);
  doc.save(writer, "  ", flags, pugi::encoding_utf8);
}

bool IsXmlSafeText(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (IsPlainAscii(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    // DecodeUtf8At moves pos past what it read, so this branch needs no increment of its own.
    if (!IsXmlChar(DecodeUtf8At(text, pos))) return false;
  }
  return true;
}

std::string XmlSafeText(std::string_view text) {
  if (IsXmlSafeText(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = DecodeUtf8At(text, pos);
    if (IsXmlChar(cp)) {
      AppendUtf8(out, cp);
    } else {
      out += kReplacementCharacter;
    }
  }
  return out;
}

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const char32_t cp = DecodeUtf8At(name, pos);
    if (cp == kNotUtf8 || !(first ? IsNameStartChar(cp) : IsNameChar(cp))) return false;
    first = false;
  }
  return true;
}

std::string XmlSafeName(std::string_view name) {
  if (IsXmlName(name)) return std::string(name);
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    const char32_t cp = DecodeUtf8At(name, pos);
    // "1a" becomes U+FFFD followed by "a", because a digit may not come first, while "a1" stays as
    // it is. Different names can become equal this way: "1a" and "2a" give the same result.
    if (cp != kNotUtf8 && (first ? IsNameStartChar(cp) : IsNameChar(cp))) {
      AppendUtf8(out, cp);
    } else {
      out += kReplacementCharacter;
    }
    first = false;
  }
  if (out.empty()) out = kReplacementCharacter;
  return out;
}

std::string XmlSafeComment(std::string_view text) {
  const std::string safe = XmlSafeText(text);
  std::string out;
  out.reserve(safe.size());
  for (const char c : safe) {
    // Looks at the output, not the input, so a run of hyphens is split throughout: "a---b-"
    // becomes "a- - -b- ", the last blank coming from the check after the loop. A second pass
    // would change nothing.
    if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
    out += c;
  }
  if (!out.empty() && out.back() == '-') out += ' ';
  return out;
}

// Makes every name and text of a loaded tree fit for well-formed output: the parser accepts
// forbidden characters, invalid UTF-8, duplicate attributes and "--" in comments.
void MakeTreeSafe(pugi::xml_node top) {
  // An explicit stack instead of recursion, so a deeply nested document cannot exhaust the call
  // stack.
  std::vector<pugi::xml_node> pending{top};
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    switch (node.type()) {
      case pugi::node_element: {
        if (!IsXmlName(node.name())) node.set_name(XmlSafeName(node.name()).c_str());
        for (pugi::xml_attribute a = node.first_attribute(); a;) {
          // Fetched before the attribute may be removed, since its handle is no longer valid
          // afterwards.
          pugi::xml_attribute next = a.next_attribute();
          if (!IsXmlName(a.name())) a.set_name(XmlSafeName(a.name()).c_str());
          if (!IsXmlSafeText(a.value())) a.set_value(XmlSafeText(a.value()).c_str());
          // Runs after the renaming, because two names that differed may have become equal through
          // it. The attributes before this one are already repaired and unique.
          for (pugi::xml_attribute b = node.first_attribute(); b != a; b = b.next_attribute()) {
            if (std::string_view(a.name()) == b.name()) {
              node.remove_attribute(a);  // the first one wins
              break;
            }
          }
          a = next;
        }
        break;
      }
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (!IsXmlSafeText(node.value())) node.set_value(XmlSafeText(node.value()).c_str());
        break;
      case pugi::node_comment: {
        const std::string safe = XmlSafeComment(node.value());
        if (safe != node.value()) node.set_value(safe.c_str());
        break;
      }
      case pugi::node_pi:
        if (!IsXmlName(node.name())) node.set_name(XmlSafeName(node.name()).c_str());
        if (!IsXmlSafeText(node.value())) node.set_value(XmlSafeText(node.value()).c_str());
        break;
      default:
        break;
    }
    // Children are visited for every node type, including those the switch leaves alone, so a
    // whole document can be passed as top. The stack takes the last child first, which does not
    // matter because a node's repair does not depend on other nodes.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      pending.push_back(child);
    }
  }
}

// Decodes UTF-16 (byte order from the mark, or guessed from "<") to UTF-8 ourselves so that
// parse error offsets count in the text we hold; unpaired surrogates become U+FFFD.
bool DecodeUtf16(const std::string& data, std::string& out) {
  if (data.size() < 2) return false;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  bool little;
  std::size_t pos = 0;
  // FF FE followed by two zero bytes is the UTF-32 mark, not UTF-16; it matches no branch and the
  // function returns false. The "<" guess below makes the same exception.
  if (b(0) == 0xFF && b(1) == 0xFE && !(data.size() >= 4 && b(2) == 0 && b(3) == 0)) {
    little = true;
    pos = 2;
  } else if (b(0) == 0xFE && b(1) == 0xFF) {
    little = false;
    pos = 2;
  } else if (b(0) == '<' && b(1) == 0 && !(data.size() >= 4 && b(2) == 0 && b(3) == 0)) {
    little = true;
  } else if (b(0) == 0 && b(1) == '<') {
    little = false;
  } else {
    return false;
  }
  // Reads bytes i and i + 1, so callers must first check that both exist.
  const auto unit = [&](std::size_t i) -> char32_t {
    return little ? (b(i) | (b(i + 1) << 8)) : ((b(i) << 8) | b(i + 1));
  };
  out.clear();
  out.reserve(data.size());
  std::string bytes;
  for (; pos + 1 < data.size(); pos += 2) {
    char32_t cp = unit(pos);
    if (cp >= 0xD800 && cp <= 0xDBFF && pos + 3 < data.size()) {
      const char32_t low = unit(pos + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of pos then
        // passes the low half, which would otherwise be taken for an unpaired one.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        pos += 2;
      }
    }
    // Pairs are already joined here, so a value still in the surrogate range has no partner.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += kReplacementCharacter;
      continue;
    }
    AppendUtf8(out, cp);
  }
  if (pos < data.size()) out += kReplacementCharacter;  // an odd byte at the end
  return true;
}

// 1-based line and column (in characters) of a byte offset in UTF-8 text.
std::pair<std::size_t, std::size_t> LineAndColumn(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A line ends at LF, CR LF, or a CR alone (old Mac files); the parser reads all three so.
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c == '\r') {
      // the CR of a CR LF: the LF ends the line
    } else if ((c & 0xC0) != 0x80) {
      // Continuation bytes (10xxxxxx) are not counted, so a two-byte character such as C3 A9 takes
      // one column.
      ++column;
    }
  }
  return {line, column};
}

}  // namespace portwright
