#include "xmldoc/status_file.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <pugixml.hpp>

#include "core/failure.h"
#include "xmldoc/document_files.h"
#include "xmldoc/dom_document.h"

namespace portwright {
namespace {

// The status file is written back whole, so it must first be read without loss: a byte that
// is not valid in the file's encoding would come back as U+FFFD and the other program's text
// would be gone. Such a file fails as a malformed one does, naming the position. False when
// there is no file.
bool RequireExactText(const DocumentFiles& files, const std::string& path) {
  const std::optional<std::string> data = files.Read(path, 64u * 1024u * 1024u);
  if (!data) return false;
  const std::string& text = *data;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto refuse = [&](std::size_t offset, const std::string& why) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw Failure(error::kInvalidData, "Cannot load " + path + ": not well-formed XML, line " +
                                           std::to_string(line) + ", column " +
                                           std::to_string(column) + ": " + why +
                                           "; the file is left as it is");
  };
  if (text.size() >= 2) {
    const bool utf32 =
        text.size() >= 4 && ((byte(0) == 0 && byte(1) == 0) || (byte(2) == 0 && byte(3) == 0));
    const bool little = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == '<' && byte(1) == 0);
    const bool big = (byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0 && byte(1) == '<');
    if (utf32) return true;  // read by the parser as it is, without replacement
    if (little || big) {
      if (text.size() % 2 != 0) refuse(text.size() - 1, "the UTF-16 text ends in half a unit");
      const auto unit = [&](std::size_t i) -> unsigned {
        return little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
      };
      for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const unsigned u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (i + 3 < text.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            i += 2;
            continue;
          }
          refuse(i, "an unpaired UTF-16 surrogate");
        }
        if (u >= 0xDC00 && u <= 0xDFFF) refuse(i, "an unpaired UTF-16 surrogate");
      }
      return true;
    }
  }
  // A declared Latin-1 file has no invalid bytes; every other file is read as UTF-8.
  const std::string head = text.substr(0, std::min<std::size_t>(text.size(), 200));
  std::string lower;
  for (const char c : head) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  if (lower.starts_with("<?xml") && (lower.find("encoding=\"iso-8859-1\"") != std::string::npos ||
                                     lower.find("encoding='iso-8859-1'") != std::string::npos ||
                                     lower.find("encoding=\"latin1\"") != std::string::npos ||
                                     lower.find("encoding='latin1'") != std::string::npos)) {
    return true;
  }
  std::size_t i = text.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = byte(i + k);
      valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (!valid) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const std::string shown = {'0', 'x', kHex[lead >> 4], kHex[lead & 15]};
      refuse(i, "byte " + shown + " is not valid UTF-8 (and no other encoding is declared)");
    }
    i += length;
  }
  return true;
}

}  // namespace

void UpdateStatusFile(const DocumentFactory& documents, const std::string& path,
                      std::span<const StatusValue> values, StatusFailureStyle style,
                      std::vector<std::string>* passed_over) {
  // Runs one step; returns whether it completed. kPassOver swallows the step's failure and
  // hands its description on.
  const auto step = [style, passed_over](auto&& body) {
    if (style == StatusFailureStyle::kStop) {
      body();
      return true;
    }
    try {
      body();
      return true;
    } catch (const Failure& failure) {
      if (passed_over != nullptr) passed_over->push_back(failure.description());
      return false;
    }
  };

  std::unique_ptr<DorvXml> status;
  if (!step([&] { status = documents.Create(); })) return;
  if (!status) {
    if (passed_over != nullptr) {
      passed_over->push_back("The XML document component could not be created");
    }
    return;
  }
  // No file is no failure in either style: the file is never created.
  bool present = true;
  step([&] {
    present = RequireExactText(documents.Files(), path);
    if (present) status->Load(path);
  });
  if (!present) return;
  // An unreadable file shows here.
  std::int16_t loaded = 0;
  if (!step([&] { loaded = status->LoadResult(); }) || loaded < 1) return;
  // No structured binding here: clang before 16 cannot capture one in a lambda.
  for (const StatusValue& entry : values) {
    step([&] { status->SetValue(entry.first, entry.second); });
  }
  std::string text;
  step([&] { text = status->GetXml(); });
  DomDocument dom(documents.Files());
  // The parse result is not looked at: save itself refuses a document that did not parse, so
  // an empty text never replaces the file.
  step([&] { dom.loadXML(text); });
  step([&] { dom.save(path); });
}

namespace {

// Every element without child elements under the root, by its path, with its text.
void CollectLeaves(const pugi::xml_node& parent, const std::string& prefix,
                   std::vector<std::pair<std::string, std::string>>& out) {
  std::map<std::string, int> seen;
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const int index = seen[child.name()]++;
    std::string path = prefix + child.name();
    if (index > 0) path += "[" + std::to_string(index) + "]";
    if (child.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; })) {
      CollectLeaves(child, path + "/", out);
    } else {
      out.emplace_back(std::move(path), child.text().get());
    }
  }
}

std::vector<std::pair<std::string, std::string>> Leaves(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> leaves;
  pugi::xml_document doc;
  if (doc.load_buffer(text.data(), text.size())) CollectLeaves(doc.document_element(), "", leaves);
  return leaves;
}

}  // namespace

std::vector<StatusChange> StatusChanges(const std::optional<std::string>& before,
                                        std::string_view after) {
  std::map<std::string, std::string> old;
  if (before) {
    for (auto& [path, text] : Leaves(*before)) old.emplace(std::move(path), std::move(text));
  }
  std::vector<StatusChange> changes;
  for (auto& [path, text] : Leaves(after)) {
    const auto it = old.find(path);
    if (it != old.end() && it->second == text) continue;
    std::optional<std::string> was;
    if (it != old.end()) was = it->second;
    changes.push_back({std::move(path), std::move(was), std::move(text)});
  }
  return changes;
}

}  // namespace portwright
