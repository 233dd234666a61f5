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

std::string WithNotices(const std::string& text, const std::vector<std::string>& notices) {
  if (notices.empty()) return text;
  std::string shown = text;
  if (!shown.empty()) shown += shown.back() == '\n' ? "\n" : "\n\n";
  shown += "Notices:";
  for (const std::string& line : notices) shown += "\n" + line;
  return shown;
}

void MainWindowLogic::Click(OperationId operation) {
  ClickOutcome outcome;
  {
    const Busy busy(view_);
    outcome = Run(operation);
  }
  Finish(outcome);
}

ClickOutcome MainWindowLogic::Run(OperationId operation) {
  const OperationEntry& entry = EntryOf(operation);
  ClickOutcome outcome;
  outcome.operation = operation;
  // Whatever was told before this click belongs to no result shown now.
  if (notices_ != nullptr) notices_->Take();
  try {
    outcome.text = RunOperation(entry, operations_);
  } catch (const Failure& failure) {
    outcome.escaped = EscapedFailureText(entry.name, failure.number(), failure.description());
  } catch (const std::exception& e) {
    outcome.escaped = EscapedFailureText(entry.name, error::kUnspecified, e.what());
  } catch (...) {
    outcome.escaped = EscapedFailureText(entry.name, error::kUnspecified, "unknown failure");
  }
  if (notices_ != nullptr) outcome.notices = notices_->Take();
  return outcome;
}

void MainWindowLogic::Finish(const ClickOutcome& outcome) {
  const OperationEntry& entry = EntryOf(outcome.operation);
  if (!outcome.escaped.empty()) {
    presenter_.Show(WithNotices(outcome.escaped, outcome.notices));
    return;
  }
  if (entry.window_after == WindowAfter::kDrop) {
    // Its document is dropped, but not what it had to tell.
    if (!outcome.notices.empty()) presenter_.Show(WithNotices({}, outcome.notices));
    return;
  }
  presenter_.Show(WithNotices(outcome.text, outcome.notices));
  if (entry.window_after == WindowAfter::kShowAndSave) SaveTo(outcome.text);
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
