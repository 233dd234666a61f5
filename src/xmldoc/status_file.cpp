#include "xmldoc/status_file.h"

#include <map>
#include <memory>

#include <pugixml.hpp>

#include "core/failure.h"
#include "xmldoc/dom_document.h"

namespace portwright {

void UpdateStatusFile(const DocumentFactory& documents, const std::string& path,
                      std::span<const StatusValue> values, StatusFailureStyle style) {
  // Runs one step; returns whether it completed. kPassOver swallows the step's failure.
  const auto step = [style](auto&& body) {
    if (style == StatusFailureStyle::kStop) {
      body();
      return true;
    }
    try {
      body();
      return true;
    } catch (const Failure&) {
      return false;
    }
  };

  std::unique_ptr<DorvXml> status;
  if (!step([&] { status = documents.Create(); }) || !status) return;
  step([&] { status->Load(path); });
  // A missing or unreadable file shows here; the file is never created.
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
