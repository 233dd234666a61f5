#include "app/window/main_window_logic.h"

#include <cstdint>
#include <exception>
#include <string>

#include "core/failure.h"
#include "xmldoc/dom_document.h"

namespace portwright {
namespace {

// Ends the busy indication however the operation ends.
class Busy {
 public:
  explicit Busy(MainWindowView& view) : view_(view) { view_.SetBusy(true); }
  ~Busy() { view_.SetBusy(false); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  MainWindowView& view_;
};

std::string EscapedFailureText(std::string_view operation_name, std::int32_t number,
                               std::string_view description) {
  return std::string(operation_name) +
         " failed without a result document.\nError: " + std::to_string(number) +
         "\nDescription: " + std::string(description);
}

}  // namespace

void MainWindowLogic::Click(OperationId operation) {
  const OperationEntry& entry = EntryOf(operation);
  std::string text;
  try {
    const Busy busy(view_);
    text = RunOperation(entry, operations_);
  } catch (const Failure& failure) {
    presenter_.Show(EscapedFailureText(entry.name, failure.number(), failure.description()));
    return;
  } catch (const std::exception& e) {
    presenter_.Show(EscapedFailureText(entry.name, error::kUnspecified, e.what()));
    return;
  } catch (...) {
    presenter_.Show(EscapedFailureText(entry.name, error::kUnspecified, "unknown failure"));
    return;
  }
  if (entry.window_after == WindowAfter::kDrop) return;
  presenter_.Show(text);
  if (entry.window_after == WindowAfter::kShowAndSave) SaveTo(text);
}

void MainWindowLogic::SaveTo(const std::string& text) {
  if (!view_.SaveToTicked()) return;
  const std::string path = view_.SaveToPath();
  try {
    DomDocument document;
    // The outcome of the parse is not looked at: save refuses a document that did not load,
    // so an earlier file is never replaced by an empty one.
    document.loadXML(text);
    document.save(path);
  } catch (const Failure& failure) {
    presenter_.Show("The result was not saved to " + path + ".\nError: " +
                    std::to_string(failure.number()) + "\nDescription: " + failure.description());
  } catch (const std::exception& e) {
    presenter_.Show("The result was not saved to " + path + ".\n" + e.what());
  }
}

}  // namespace portwright
