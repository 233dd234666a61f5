#include "app/modes/modes.h"

#include <exception>
#include <iostream>
#include <span>

#include "app/modes/upper_case.h"
#include "operations/operation_table.h"
#include "xmldoc/result_document.h"

namespace portwright {
namespace {

constexpr OperationId kQuerySteps[] = {OperationId::kQueryFireWall, OperationId::kQueryIGDNAT};
constexpr OperationId kClearSteps[] = {OperationId::kClearFireWall, OperationId::kClearIGDNAT};
constexpr OperationId kConfigSteps[] = {
    OperationId::kEnableUPNPService, OperationId::kClearFireWall, OperationId::kClearIGDNAT,
    OperationId::kCfgFireWall,       OperationId::kCfgIGDNAT,
};

std::span<const OperationId> StepsOf(Mode mode) {
  switch (mode) {
    case Mode::kQuery:
      return kQuerySteps;
    case Mode::kClear:
      return kClearSteps;
    case Mode::kConfig:
      return kConfigSteps;
    case Mode::kInteractive:
    case Mode::kUsage:
      break;
  }
  return {};
}

}  // namespace

std::string ArgumentText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) text += ' ';
    text += argv[i];
  }
  return text;
}

Mode SelectMode(std::string_view argument_text) {
  // Every character with an upper case is converted ("confıg", a dotless i, runs CONFIG); the
  // comparison is exact.
  const std::string upper = UpperCase(argument_text);
  if (upper == "QUERY") return Mode::kQuery;
  if (upper == "CLEAR") return Mode::kClear;
  if (upper == "CONFIG") return Mode::kConfig;
  if (upper == "?") return Mode::kUsage;
  return Mode::kInteractive;
}

std::string NotAModeNote(std::string_view argument_text) {
  return "portwright: \"" + std::string(argument_text) +
         "\" is not a mode (QUERY, CLEAR or CONFIG, in any letter case, or ? for the usage); "
         "anything else opens the window";
}

int RunUnattended(Mode mode, Operations& operations) {
  bool reported_error = false;
  bool escaped = false;
  for (const OperationId step : StepsOf(mode)) {
    const OperationEntry& entry = EntryOf(step);
    // CONFIG enables the UPnP framework service for what the file configures. Without a file
    // that loads, the configuring operations change nothing, and neither does the mode.
    if (mode == Mode::kConfig && step == OperationId::kEnableUPNPService) {
      try {
        operations.CheckConfiguration();
      } catch (const std::exception& e) {
        std::cerr << "portwright: CONFIG: " << entry.name
                  << " was not run, as there is nothing to configure: " << e.what() << '\n';
        continue;
      }
    }
    // Each text is dropped; only whether it reports an error counts for the exit status.
    try {
      if (ReportsError(RunOperation(entry, operations))) reported_error = true;
    } catch (const std::exception& e) {
      escaped = true;
      std::cerr << "portwright: " << entry.name << " failed: " << e.what() << '\n';
    } catch (...) {
      escaped = true;
      std::cerr << "portwright: " << entry.name << " failed\n";
    }
  }
  if (escaped) return kExitEscapedFailure;
  return reported_error ? kExitReportedError : kExitSuccess;
}

}  // namespace portwright
