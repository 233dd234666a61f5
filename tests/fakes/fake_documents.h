#pragma once

#include <memory>

#include "fakes/call_log.h"
#include "xmldoc/dorv_xml.h"

namespace portwright::fakes {

// Makes real document component instances, recording "Docs.Create" in the shared CallLog;
// plan failures of "Docs.Create" there to model a component that cannot be created.
class FakeDocumentFactory final : public DocumentFactory {
 public:
  explicit FakeDocumentFactory(CallLog& log) : log_(&log) {}
  std::unique_ptr<DorvXml> Create() const override {
    log_->Call("Docs.Create");
    return std::make_unique<DorvXml>();
  }

 private:
  CallLog* log_;
};

}  // namespace portwright::fakes
