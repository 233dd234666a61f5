#include "app/cli/cli.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "app/cli/pinhole_commands.h"
#include "app/modes/modes.h"
#include "operations/operation_table.h"
#include "xmldoc/result_document.h"

namespace portwright {
namespace {

using OperationMember = std::string (Operations::*)();

struct NamedMode {
  std::string_view name;
  Mode mode;
};

constexpr std::array<NamedMode, 3> kModes{{
    {"query", Mode::kQuery},
    {"clear", Mode::kClear},
    {"config", Mode::kConfig},
}};

void Print(std::ostream& out, const std::string& text) {
  if (text.empty()) return;
  out << text;
  if (text.back() != '\n') out << '\n';
}

// Passes every call through, prints the text it returns and reports an escaped failure on
// the error stream (no document carries it), so that a mode run through the common mode
// runner shows what the unattended program drops.
class PrintingOperations final : public Operations {
 public:
  PrintingOperations(Operations& inner, std::ostream& out, std::ostream& err)
      : inner_(inner), out_(out), err_(err) {}

  std::string EnableUPNPService() override { return Show(&Operations::EnableUPNPService); }
  std::string QueryFireWall() override { return Show(&Operations::QueryFireWall); }
  std::string QueryIGDNAT() override { return Show(&Operations::QueryIGDNAT); }
  std::string ClearFireWall() override { return Show(&Operations::ClearFireWall); }
  std::string ClearIGDNAT() override { return Show(&Operations::ClearIGDNAT); }
  std::string CfgFireWall() override { return Show(&Operations::CfgFireWall); }
  std::string CfgIGDNAT() override { return Show(&Operations::CfgIGDNAT); }
  void CheckConfiguration() override { inner_.CheckConfiguration(); }

 private:
  std::string Show(OperationMember member) {
    std::string text;
    try {
      text = (inner_.*member)();
    } catch (const Failure& failure) {
      err_ << "portwright-cli: failure " << failure.number() << ": " << failure.description()
           << '\n';
      throw;
    }
    Print(out_, text);
    return text;
  }

  Operations& inner_;
  std::ostream& out_;
  std::ostream& err_;
};

// A whole number of seconds from 1 to a day.
std::optional<int> IntervalSeconds(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int seconds = std::stoi(text);
  if (seconds < 1 || seconds > 86400) return std::nullopt;
  return seconds;
}

}  // namespace

std::optional<CliInvocation> ParseCli(const std::vector<std::string>& arguments) {
  CliInvocation invocation;
  bool have_command = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--folder") {
      if (invocation.folder || i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        return std::nullopt;
      }
      invocation.folder = arguments[++i];
    } else if (argument.rfind("--folder=", 0) == 0) {
      if (invocation.folder || argument.size() == 9) return std::nullopt;
      invocation.folder = argument.substr(9);
    } else if (argument == "--watch") {
      if (invocation.watch) return std::nullopt;
      invocation.watch = true;
    } else if (argument == "--gateway-interval" || argument.rfind("--gateway-interval=", 0) == 0) {
      std::string value;
      if (argument.size() > 18) {
        value = argument.substr(19);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      const auto seconds = IntervalSeconds(value);
      if (invocation.gateway_interval_seconds || !seconds) return std::nullopt;
      invocation.gateway_interval_seconds = seconds;
    } else if (argument == "--lease" || argument.rfind("--lease=", 0) == 0) {
      std::string value;
      if (argument.size() > 7) {
        value = argument.substr(8);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      // A pinhole's lease: 1 s to a day, as the service allows.
      const auto seconds = IntervalSeconds(value);
      if (invocation.lease_seconds || !seconds) return std::nullopt;
      invocation.lease_seconds = seconds;
    } else if (have_command || argument.empty() || argument[0] == '-') {
      return std::nullopt;
    } else if (argument == "plan" && !invocation.plan) {
      invocation.plan = true;
    } else {
      invocation.command = argument;
      have_command = true;
    }
  }
  if (!have_command) return std::nullopt;
  const auto known = [&](const auto& table) {
    return std::any_of(table.begin(), table.end(),
                       [&](const auto& entry) { return entry.name == invocation.command; });
  };
  const bool keep = invocation.command == kKeepCommand;
  if (EntryForCliWord(invocation.command) == nullptr && !known(kModes) && !keep &&
      !IsPinholeCommand(invocation.command)) {
    return std::nullopt;
  }
  // The watch's options belong to it alone, the lease to config-pinholes.
  if ((invocation.watch && (!keep || invocation.plan)) ||
      (invocation.gateway_interval_seconds && !invocation.watch) ||
      (invocation.lease_seconds && invocation.command != kConfigPinholes)) {
    return std::nullopt;
  }
  return invocation;
}

std::string CliUsage() {
  constexpr std::string_view kIndent = "            ";
  constexpr std::size_t kWidth = 78;
  std::string operations = "operations:";
  std::size_t line_start = 0;
  for (const OperationEntry& entry : kOperationTable) {
    if (operations.size() - line_start + 1 + entry.cli_word.size() > kWidth) {
      operations += '\n';
      line_start = operations.size();
      operations += kIndent;
    } else {
      operations += ' ';
    }
    operations += entry.cli_word;
  }
  return "usage: portwright-cli [--folder DIR] COMMAND\n"
         "       portwright-cli [--folder DIR] plan COMMAND\n"
         "       portwright-cli [--folder DIR] keep [--watch [--gateway-interval SECONDS]]\n"
         "       portwright-cli [--folder DIR] config-pinholes [--lease SECONDS]\n"
         "\n"
         "Runs one operation, or one of the unattended modes, and prints each result document.\n"
         "plan prints what a command that changes something would change, and changes nothing.\n"
         "keep puts back the mappings that Portwright made and the gateway lost, and the host\n"
         "firewall's table as configured, printing what it restored; --watch keeps doing so: the\n"
         "firewall follows authorized programs' sockets at once, the whole pass runs every\n"
         "SECONDS (default 300), and renews recorded IPv6 pinholes.\n"
         "config-pinholes opens an IPv6 pinhole through the gateway for each mapping line's\n"
         "internal port and protocol, for SECONDS (1 to 86400, default 3600); clear-pinholes\n"
         "closes them, query-pinholes checks them with the gateway.\n"
         "DIR holds IPPortConfig.xml and Kessamund.xml (default: the folder of the program).\n"
         "\n" +
         operations +
         "\n"
         "modes:      query clear config\n"
         "pinholes:   config-pinholes clear-pinholes query-pinholes\n"
         "\n"
         "exit status: 0 every operation succeeded, 1 a result document reports an error,\n"
         "             2 a failure escaped an operation or the command line is wrong\n"
         "             (plan: 0 no failure predicted, 1 a failure predicted;\n"
         "             keep: 0 all in place, 1 something could not be restored)\n";
}

int RunCli(const std::string& command, Operations& operations, std::ostream& out,
           std::ostream& err) {
  PrintingOperations printing(operations, out, err);
  for (const NamedMode& entry : kModes) {
    if (entry.name == command) return RunUnattended(entry.mode, printing);
  }
  if (const OperationEntry* entry = EntryForCliWord(command)) {
    try {
      const std::string text = RunOperation(*entry, printing);
      return ReportsError(text) ? kExitReportedError : kExitSuccess;
    } catch (const Failure&) {
      return kExitEscapedFailure;
    }
  }
  err << CliUsage();
  return kExitEscapedFailure;
}

}  // namespace portwright
