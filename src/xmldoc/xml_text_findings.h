#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What XML does not allow in a text and the parser lets pass, each at the byte where it
// stands, so that a person is pointed at the line where the text stops being XML.
namespace portwright {

struct TextFinding {
  std::size_t offset = 0;  // byte offset in the text as parsed (UTF-8 after a UTF-16 file)
  std::string message;
};

// Where the text stops being one XML document at its top level: the first text that is not
// blank outside the root element (a text file that is no XML at all: its first character), or
// a second root element. nullopt when there is none.
std::optional<TextFinding> OutsideRootElement(std::string_view text);

// Why the text is no document that DorvXml loads, at the byte where it stops being XML (the
// parser's own place, or the text outside the root that a text file with no XML in it is);
// nullopt when it loads.
std::optional<TextFinding> WhereNotXml(std::string_view text);

// Each '&' that begins no reference XML knows (read as the character itself), and each byte
// that is not UTF-8 (read as U+FFFD) in a text decoded as UTF-8; comments, CDATA sections and
// processing instructions are passed over for '&'. At most `most` findings per kind.
std::vector<TextFinding> LexicalFindings(std::string_view text, std::size_t most = 20);

// Whether the text's XML declaration names an encoding the parser reads as Latin-1, so that
// its bytes are no UTF-8 to check.
bool DeclaresLatin1(std::string_view text);

}  // namespace portwright
