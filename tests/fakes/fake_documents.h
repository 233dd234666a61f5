#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure.h"

#include "fakes/call_log.h"
#include "xmldoc/dorv_xml.h"

namespace portwright::fakes {

// Makes real document component instances, recording "Docs.Create" in the shared CallLog;
// plan failures of "Docs.Create" there to model a component that cannot be created. The
// instances read and write the host's files unless `files` is set to others.
class FakeDocumentFactory final : public DocumentFactory {
 public:
  explicit FakeDocumentFactory(CallLog& log) : log_(&log) {}
  std::unique_ptr<DorvXml> Create() const override {
    log_->Call("Docs.Create");
    return std::make_unique<DorvXml>(*files);
  }
  const DocumentFiles& Files() const override { return *files; }

  const DocumentFiles* files = &HostDocumentFiles();

 private:
  CallLog* log_;
};

// The host's files in a folder that may be read but not written (as root, a read-only folder
// is no obstacle, so the refusal is played): Replace and CheckReplace fail as the host's do.
class ReadOnlyFolderFiles final : public DocumentFiles {
 public:
  std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const override {
    return HostDocumentFiles().Read(path, max_bytes);
  }
  void Replace(const std::string& path, std::string_view) const override { CheckReplace(path); }
  void CheckReplace(const std::string& path) const override {
    throw Failure(error::kAccessDenied,
                  "Cannot write " + path + " (temporary file in its folder): Permission denied");
  }
};

}  // namespace portwright::fakes
