#include "xmldoc/status_file.h"

#include <memory>

#include "xmldoc/dom_document.h"
#include "core/failure.h"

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
    step([&] { status->SetValue(entry.first, entry.second, 0); });
  }
  std::string text;
  step([&] { text = status->GetXml(); });
  DomDocument dom;
  // The parse result is not looked at: save itself refuses a document that did not parse, so
  // an empty text never replaces the file.
  step([&] { dom.loadXML(text); });
  step([&] { dom.save(path); });
}

}  // namespace portwright
