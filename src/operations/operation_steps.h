#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/failure.h"
#include "xmldoc/dorv_xml.h"
#include "xmldoc/result_document.h"

// What the operations share in how they run their steps.
namespace portwright {

// A platform object or document instance made at its first use. A use after a failed
// creation tries again, so a failure handler that needs an instance which could not be made
// fails in turn and its failure reaches the caller.
template <class T>
class AtFirstUse {
 public:
  AtFirstUse(std::function<std::unique_ptr<T>()> make, std::string_view what)
      : make_(std::move(make)), what_(what) {}
  T& operator*() {
    if (!object_) {
      object_ = make_();
      if (!object_) throw Failure(error::kUnspecified, what_ + " could not be created");
    }
    return *object_;
  }
  T* operator->() { return &**this; }

 private:
  std::function<std::unique_ptr<T>()> make_;
  std::string what_;
  std::unique_ptr<T> object_;
};

// A document component instance made at its first use.
inline AtFirstUse<DorvXml> NewDocument(const DocumentFactory& documents) {
  return AtFirstUse<DorvXml>([&documents] { return documents.Create(); },
                             "The XML document component");
}

// A platform call that hands back no object is a failure.
template <class T>
std::unique_ptr<T> NotNull(std::unique_ptr<T> object, std::string_view what) {
  if (!object) throw Failure(error::kUnspecified, std::string(what) + " returned no object");
  return object;
}

// An object that an earlier, passed-over step failed to make is a failure of the step that
// needs it.
template <class T>
T& Present(const std::unique_ptr<T>& object, std::string_view what) {
  if (!object) throw Failure(error::kUnspecified, std::string(what) + " is not available");
  return *object;
}

// Runs a step whose failure is passed over: it has no effect and the next step runs.
template <class Step>
void PassOver(Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (const Failure&) {
  }
}

// The "No IGD Found!" document. Each step on its own: a failing step is passed over and the
// next one runs, so the text is empty when the component cannot be created at all.
inline std::string NoGatewayDocument(AtFirstUse<DorvXml>& document, std::int32_t number) {
  std::string text;
  PassOver([&] { document->Clear(); });
  PassOver([&] { document->AddElement("/Quorvel", "Error", ErrorNumberText(number)); });
  PassOver([&] { document->AddElement("/Quorvel", "Description", kNoIgdFound); });
  PassOver([&] { text = document->GetXml(); });
  return text;
}

}  // namespace portwright
