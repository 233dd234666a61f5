/*
 * Parses text into a pugixml tree and writes that tree back, indented, through the DocumentFiles
 * it was given. The loaded flag links the two halves: loadXML sets it last, and save throws
 * without it.
 */
#include "xmldoc/dom_document.h"

#include <pugixml.hpp>

#include "core/failure.h"
#include "xmldoc/xml_text.h"

namespace portwright {

struct DomDocument::Impl {
  const DocumentFiles* files = &HostDocumentFiles();
  pugi::xml_document doc;
  bool loaded = false;
};

DomDocument::DomDocument() : impl_(std::make_unique<Impl>()) {}
DomDocument::DomDocument(const DocumentFiles& files) : impl_(std::make_unique<Impl>()) {
  impl_->files = &files;
}
DomDocument::~DomDocument() = default;

bool DomDocument::loadXML(std::string_view text) {
  // Cleared first, so a failed parse also drops what an earlier call had loaded.
  impl_->loaded = false;
  const pugi::xml_parse_result parsed =
      impl_->doc.load_buffer(text.data(), text.size(), kXmlParseOptions, pugi::encoding_utf8);
  std::size_t elements = 0;
  for (pugi::xml_node n = impl_->doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++elements;
  }
  // pugixml itself accepts several top-level elements: "<a/><b/>" parses, but counts 2 here and is
  // refused.
  if (!parsed || elements != 1) {
    impl_->doc.reset();
    return false;
  }
  MakeTreeSafe(impl_->doc);
  impl_->loaded = true;
  return true;
}

void DomDocument::save(const std::string& path) const {
  if (!impl_->loaded) {
    throw Failure(error::kInvalidData,
                  "Cannot save " + path +
                      ": no document is loaded (the text given to loadXML "
                      "was not well-formed XML), so the file is left as it is");
  }
  std::string text;
  AppendSerialized(text, impl_->doc, pugi::format_indent);
  impl_->files->Replace(path, text);
}

}  // namespace portwright
