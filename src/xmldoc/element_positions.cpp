#include "xmldoc/element_positions.h"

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
  FilePosition Of(pugi::xml_node node, bool before_name) const {
    std::ptrdiff_t offset = node.offset_debug();
    if (offset < 0) return {};
    if (before_name && offset > 0) --offset;
    auto [line, column] = LineAndColumn(text_, static_cast<std::size_t>(offset));
    // A byte order mark is no character that an editor shows.
    if (line == 1 && column > 1 && text_.starts_with("\xEF\xBB\xBF")) --column;
    return {line, column};
  }

  PositionedElement Element(pugi::xml_node node) const {
    PositionedElement element;
    element.name = node.name();
    element.at = Of(node, true);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      element.attributes.emplace_back(a.name());
    }
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      switch (child.type()) {
        case pugi::node_element:
          element.children.push_back(Element(child));
          break;
        case pugi::node_pcdata:
        case pugi::node_cdata: {
          const std::string_view value = child.value();
          element.text += value;
          if (!element.text_at && !Trim(value).empty()) {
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
          break;
        }
        default:
          break;
      }
    }
    return element;
  }

 private:
  const std::string& text_;
};

}  // namespace

std::optional<PositionedElement> LoadPositionedElements(const DocumentFiles& files,
                                                        const std::string& path) {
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
  return Positions(text).Element(doc.document_element());
}

}  // namespace portwright
