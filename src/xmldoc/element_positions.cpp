#include "xmldoc/element_positions.h"

#include <utility>

#include <pugixml.hpp>

#include "core/failure.h"
#include "core/text.h"
#include "xmldoc/dorv_xml.h"
#include "xmldoc/xml_text.h"

namespace portwright {
namespace {

class Positions {
 public:
  explicit Positions(const std::string& text) : text_(text) {}

  // pugixml gives the offset of a node's name or value; '<' stands one before a name.
  // Nodes are asked for in document order, so the count goes on from the last one asked:
  // a file of many lines is walked once, not once per element.
  FilePosition Of(pugi::xml_node node, bool before_name) {
    std::ptrdiff_t offset = node.offset_debug();
    if (offset < 0) return {};
    if (before_name && offset > 0) --offset;
    const std::size_t to = std::min(static_cast<std::size_t>(offset), text_.size());
    if (to < offset_) {
      offset_ = 0;
      at_ = {1, 1};
    }
    for (; offset_ < to; ++offset_) {
      const unsigned char c = static_cast<unsigned char>(text_[offset_]);
      // A line ends at LF, CR LF, or a CR alone (old Mac files), as the parser reads them.
      const bool lone_cr = c == '\r' && (offset_ + 1 >= text_.size() || text_[offset_ + 1] != '\n');
      if (c == '\n' || lone_cr) {
        ++at_.line;
        at_.column = 1;
      } else if (c == '\r') {
        // the CR of a CR LF: the LF ends the line
      } else if ((c & 0xC0) != 0x80) {
        ++at_.column;
      }
    }
    FilePosition at = at_;
    // A byte order mark is no character that an editor shows.
    if (at.line == 1 && at.column > 1 && text_.starts_with("\xEF\xBB\xBF")) --at.column;
    return at;
  }

  // The element itself, without its children.
  PositionedElement Element(pugi::xml_node node) {
    PositionedElement element;
    element.name = node.name();
    element.at = Of(node, true);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      element.attributes.emplace_back(a.name());
    }
    return element;
  }

  void Text(PositionedElement& element, pugi::xml_node child) {
    const std::string_view value = child.value();
    element.text += value;
    if (element.text_at || Trim(value).empty()) return;
    FilePosition at = Of(child, false);
    // The offset is where the data starts; its first non-blank character is meant.
    const std::size_t blanks = value.find_first_not_of(" \t\r\n");
    for (std::size_t i = 0; i < blanks; ++i) {
      if (value[i] == '\n') {
        ++at.line;
        at.column = 1;
      } else if (value[i] != '\r') {
        ++at.column;
      }
    }
    element.text_at = at;
  }

  // The tree down to `depth`, walked with a stack of its own: a file nested thousands of
  // elements deep must not exhaust the program's stack.
  PositionedElement Tree(pugi::xml_node top, std::size_t depth) {
    PositionedElement root = Element(top);
    struct Open {
      PositionedElement* element;
      pugi::xml_node next;  // the next child to visit
      std::size_t depth;
    };
    std::vector<Open> stack{{&root, top.first_child(), 0}};
    while (!stack.empty()) {
      Open& open = stack.back();
      const pugi::xml_node child = open.next;
      if (!child) {
        stack.pop_back();
        continue;
      }
      open.next = child.next_sibling();
      switch (child.type()) {
        case pugi::node_element:
          if (open.depth < depth) {
            PositionedElement* parent = open.element;
            const std::size_t level = open.depth + 1;
            parent->children.push_back(Element(child));
            // `open` may move with the push below; it is not used after it.
            stack.push_back({&parent->children.back(), child.first_child(), level});
          }
          break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
          Text(*open.element, child);
          break;
        default:
          break;
      }
    }
    return root;
  }

 private:
  const std::string& text_;
  std::size_t offset_ = 0;
  FilePosition at_{1, 1};
};

}  // namespace

std::optional<PositionedElement> LoadPositionedElements(const DocumentFiles& files,
                                                        const std::string& path,
                                                        std::size_t depth) {
  // The component decides what loads; its Failure is the one the operations meet.
  DorvXml probe(files);
  try {
    probe.Load(path);
  } catch (const Failure& failure) {
    if (failure.number() == error::kNotFound) return std::nullopt;  // no file
    throw;
  }
  if (probe.LoadResult() < 1) return std::nullopt;

  // Read again for the positions, as Load read it. A file that changed in between is read as
  // it is now; its Failure, if it no longer loads, is Load's own.
  const std::optional<std::string> data = files.Read(path, kMaxDocumentBytes);
  if (!data) return std::nullopt;
  std::string utf8;
  const bool converted = DecodeUtf16(*data, utf8);
  const std::string& text = converted ? utf8 : *data;
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), kXmlParseOptions,
                      converted ? pugi::encoding_utf8 : pugi::encoding_auto);
  if (!parsed || !doc.document_element()) {
    probe.Load(path);  // throws the component's own Failure for it
    return std::nullopt;
  }
  return Positions(text).Tree(doc.document_element(), depth);
}

}  // namespace portwright
