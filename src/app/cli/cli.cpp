/*
 * Turns the command line into a CliInvocation, runs operations and modes, and builds the usage
 * text. ParseCli first collects the options and one command word from the arguments, then tests
 * whether they fit together, so their order hardly matters. RunCli puts a PrintingOperations
 * around the operations it is given, so that the runners it shares with the unattended program
 * also print documents and failures. The table of operations supplies the command words, the names
 * in the labels and part of the usage text.
 */
#include "app/cli/cli.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "app/cli/help.h"
#include "app/cli/pinhole_commands.h"
#include "app/modes/modes.h"
#include "core/text.h"
#include "operations/operation_table.h"
#include "xmldoc/result_document.h"

namespace portwright {
namespace {

using OperationMember = std::string (Operations::*)();

struct NamedMode {
  std::string_view name;
  Mode mode;
};

// Read by IsCliMode, RunCli and the spelling hints. The usage text lists the modes by hand, so a
// new one has to be added there too.
constexpr std::array<NamedMode, 3> kModes{{
    {"query", Mode::kQuery},
    {"clear", Mode::kClear},
    {"config", Mode::kConfig},
}};

// Ends the text with exactly one line break if it lacks one; an empty text prints nothing, not
// even an empty line.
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
  // `labelled`: each document follows a line that names its operation (a mode's several
  // documents).
  PrintingOperations(Operations& inner, std::ostream& out, std::ostream& err, bool labelled)
      : inner_(inner), out_(out), err_(err), labelled_(labelled) {}

  // Hands Show a pointer to the member of the interface. Show calls it on inner_, so the call
  // reaches the wrapped object and does not come back here.
  std::string EnableUPNPService() override { return Show(&Operations::EnableUPNPService); }
  std::string QueryFireWall() override { return Show(&Operations::QueryFireWall); }
  std::string QueryIGDNAT() override { return Show(&Operations::QueryIGDNAT); }
  std::string ClearFireWall() override { return Show(&Operations::ClearFireWall); }
  std::string ClearIGDNAT() override { return Show(&Operations::ClearIGDNAT); }
  std::string CfgFireWall() override { return Show(&Operations::CfgFireWall); }
  std::string CfgIGDNAT() override { return Show(&Operations::CfgIGDNAT); }
  // Returns no text, so there is nothing to print, and a failure passes through without a message
  // from here.
  void CheckConfiguration() override { inner_.CheckConfiguration(); }

 private:
  std::string Show(OperationMember member) {
    std::string text;
    try {
      text = (inner_.*member)();
    } catch (const Failure& failure) {
      err_ << "portwright-cli: failure " << failure.number() << ": " << failure.description()
           << '\n';
      // Thrown on after the message, so the caller still sees the failure and decides the exit
      // status or whether to go on.
      throw;
    }
    // Printed after the call has returned, so an operation that fails leaves no label without a
    // document.
    if (labelled_) out_ << DocumentLabel(NameOf(member)) << '\n';
    Print(out_, text);
    return text;
  }

  // Finds the name by comparing members with the table; one that has no entry there gives an empty
  // name.
  static std::string_view NameOf(OperationMember member) {
    for (const OperationEntry& entry : kOperationTable) {
      if (entry.member == member) return entry.name;
    }
    return {};
  }

  Operations& inner_;
  std::ostream& out_;
  std::ostream& err_;
  bool labelled_;
};

// A whole number of seconds from 1 to a day.
std::optional<int> IntervalSeconds(const std::string& text) {
  // The limit of five digits comes before the conversion: at most 99999 reaches stoi, which
  // therefore cannot throw for a number too large. Signs and blanks are refused, "00060" is 60,
  // and "86401" fails the range test below.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int seconds = std::stoi(text);
  if (seconds < 1 || seconds > 86400) return std::nullopt;
  return seconds;
}

// Why the word is no command, or nullopt when it is one.
std::optional<std::string> UnknownCommand(const std::string& command) {
  if (EntryForCliWord(command) != nullptr || IsCliMode(command) || command == kCheckCommand ||
      command == kKeepCommand || IsPinholeCommand(command)) {
    return std::nullopt;
  }
  // The candidates for the spelling hint. "plan" is among them though the test above does not
  // accept it: ParseCli takes that word itself when it stands before the command, and it is listed
  // here so that a slip in it can be recognised.
  std::vector<std::string_view> words{kKeepCommand,    kCheckCommand,  "plan",
                                      kConfigPinholes, kClearPinholes, kQueryPinholes};
  for (const NamedMode& mode : kModes) words.push_back(mode.name);
  for (const OperationEntry& entry : kOperationTable) words.push_back(entry.cli_word);
  std::string why = "unknown command \"" + command + "\"";
  const std::string_view nearest = NearestWord(command, words);
  if (!nearest.empty()) why += " (did you mean \"" + std::string(nearest) + "\"?)";
  return why;
}

}  // namespace

std::optional<CliInvocation> ParseCli(const std::vector<std::string>& arguments,
                                      std::string* problem) {
  // Gives the reason only to a caller that asked for one; problem may be null.
  const auto refuse = [problem](std::string why) -> std::optional<CliInvocation> {
    if (problem != nullptr) *problem = std::move(why);
    return std::nullopt;
  };
  CliInvocation invocation;
  bool have_command = false;
  bool have_gateway = false;
  // An option that takes its value from the next argument moves i on by itself, so that the value
  // is not read as a command.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      // Does not end the loop: later arguments are still read, so help for a command works in
      // either order, and an unknown option after it is still refused.
      invocation.help = true;
    } else if (argument == "--version") {
      invocation.version = true;
    } else if (argument == "--folder") {
      if (invocation.folder) return refuse("--folder is given twice");
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        return refuse("--folder needs the folder that holds IPPortConfig.xml");
      }
      invocation.folder = arguments[++i];
    } else if (argument.rfind("--folder=", 0) == 0) {
      if (invocation.folder) return refuse("--folder is given twice");
      // Nine characters are "--folder=" with nothing behind it. An empty folder is refused in both
      // forms.
      if (argument.size() == 9)
        return refuse("--folder needs the folder that holds IPPortConfig.xml");
      invocation.folder = argument.substr(9);
    } else if (argument == "--config" || argument.rfind("--config=", 0) == 0) {
      if (invocation.config) return refuse("--config is given twice");
      std::string value;
      // "--config" has 8 characters, so anything longer is the form with "=", whose value starts
      // at 9. "--config=" alone leaves the value empty, as does a missing next argument, and both
      // are refused below. The other options with a value count in the same way.
      if (argument.size() > 8) {
        value = argument.substr(9);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      if (value.empty()) return refuse("--config needs the configuration file to plan with");
      invocation.config = value;
    } else if (argument == "--verbose") {
      invocation.verbose = true;
    } else if (argument == "--watch") {
      if (invocation.watch) return refuse("--watch is given twice");
      invocation.watch = true;
    } else if (argument == "--gateway-interval" || argument.rfind("--gateway-interval=", 0) == 0) {
      std::string value;
      // The option's name has 18 characters, so the value after "=" starts at 19. An empty value
      // is refused by IntervalSeconds.
      if (argument.size() > 18) {
        value = argument.substr(19);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      if (invocation.gateway_interval_seconds) return refuse("--gateway-interval is given twice");
      const auto seconds = IntervalSeconds(value);
      if (!seconds) {
        return refuse("--gateway-interval takes whole seconds from 1 to 86400, not \"" + value +
                      "\"");
      }
      invocation.gateway_interval_seconds = seconds;
    } else if (argument == "--lease" || argument.rfind("--lease=", 0) == 0) {
      std::string value;
      if (argument.size() > 7) {
        value = argument.substr(8);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      }
      if (invocation.lease_seconds) return refuse("--lease is given twice");
      // A pinhole's lease: 1 s to a day, as the service allows.
      const auto seconds = IntervalSeconds(value);
      if (!seconds) {
        return refuse("--lease takes whole seconds from 1 to 86400, not \"" + value + "\"");
      }
      invocation.lease_seconds = seconds;
    } else if (argument == "--gateway" || argument.rfind("--gateway=", 0) == 0) {
      if (have_gateway) return refuse("--gateway is given twice");
      // Remembered apart from the value, so that a second --gateway is refused even when it
      // repeats the first.
      have_gateway = true;
      std::string value = argument.size() > 9 ? argument.substr(10) : std::string();
      if (argument.size() == 9 && i + 1 < arguments.size()) value = arguments[++i];
      if (value != "upnp" && value != "pcp" && value != "natpmp" && value != "auto") {
        return refuse("--gateway takes upnp, pcp, natpmp or auto, not \"" + value + "\"");
      }
      invocation.gateway = value;
    } else if (!argument.empty() && argument[0] == '-') {
      return refuse("unknown option \"" + argument + "\"");
    } else if (argument == "help" && !have_command && !invocation.help && !invocation.plan) {
      // Taken as a request for help only before a command, plan or an earlier request. Elsewhere
      // it is an ordinary word: "plan help" takes it for the command, which is then unknown.
      invocation.help = true;
    } else if (argument == "plan" && !have_command) {
      // A prefix and not the command itself, so have_command stays false: "plan config" gives the
      // command config with plan set. After a command the word is refused as a second one.
      if (invocation.plan) return refuse("plan is given twice");
      invocation.plan = true;
    } else if (have_command) {
      return refuse("one command at a time: \"" + invocation.command + "\" and \"" + argument +
                    "\"");
    } else {
      invocation.command = argument;
      have_command = true;
    }
  }
  // Wins over help and needs no command, but an argument refused in the loop has already ended the
  // parse.
  if (invocation.version) return invocation;
  if (invocation.help) {
    // plan's own help explains plan COMMAND.
    if (invocation.plan) invocation.command = "plan";
    // "plan" has to be let through here, because UnknownCommand does not accept it. The rules
    // about which option belongs to which command are not applied to a request for help.
    if (!invocation.command.empty() && invocation.command != "plan") {
      if (const auto why = UnknownCommand(invocation.command)) return refuse(*why);
    }
    return invocation;
  }
  if (!have_command) return refuse(invocation.plan ? "plan needs a command" : "no command given");
  const bool keep = invocation.command == kKeepCommand;
  // Stands before the option rules, so that a misspelled keep with --watch is told as an unknown
  // command and not as a misplaced option.
  if (const auto why = UnknownCommand(invocation.command)) return refuse(*why);
  // The watch's options belong to it alone, the lease to config-pinholes.
  if (invocation.watch && (!keep || invocation.plan)) {
    return refuse("--watch belongs to keep" +
                  std::string(invocation.plan ? ", which plan does not run with it" : ""));
  }
  // Testing --watch is enough, since the check above has refused it for anything but keep without
  // plan.
  if (invocation.gateway_interval_seconds && !invocation.watch) {
    return refuse("--gateway-interval belongs to keep --watch");
  }
  if (invocation.config && !invocation.plan) return refuse("--config belongs to plan");
  if (invocation.lease_seconds && invocation.command != kConfigPinholes) {
    return refuse("--lease belongs to config-pinholes");
  }
  return invocation;
}

std::string CliUsage() {
  constexpr std::string_view kIndent = "            ";
  constexpr std::size_t kWidth = 78;
  std::string operations = "operations:";
  std::size_t line_start = 0;
  for (const OperationEntry& entry : kOperationTable) {
    // The blank counts as one more character, and a line may reach 78 but not pass it. line_start
    // is set right after the line break, so the indent counts too. The first word needs no indent:
    // "operations:" and a blank are as wide as it.
    if (operations.size() - line_start + 1 + entry.cli_word.size() > kWidth) {
      operations += '\n';
      line_start = operations.size();
      operations += kIndent;
    } else {
      operations += ' ';
    }
    operations += entry.cli_word;
  }
  // The operations come from the table; the modes, pinhole commands, limits and defaults are
  // written out here and have to follow the code by hand.
  return "usage: portwright-cli [--folder DIR] [--verbose] COMMAND\n"
         "       portwright-cli [--folder DIR] [--verbose] plan [--config FILE] COMMAND\n"
         "       portwright-cli [--folder DIR] keep [--watch [--gateway-interval SECONDS]]\n"
         "       portwright-cli [--folder DIR] config-pinholes [--lease SECONDS]\n"
         "       portwright-cli [--folder DIR] check\n"
         "       portwright-cli --help | --version | help COMMAND\n"
         "       (any command also takes --gateway upnp|pcp|natpmp|auto)\n"
         "\n"
         "Runs one operation, or one of the unattended modes, and prints each result document;\n"
         "a mode's documents each follow a line <!-- OPERATION --> that names the operation.\n"
         "plan prints what a command that changes something would change, and changes nothing;\n"
         "--config FILE plans with FILE in place of the folder's IPPortConfig.xml.\n"
         "keep puts back the mappings that Portwright made and the gateway lost, and the host\n"
         "firewall's table as configured, printing what it restored; --watch keeps doing so: the\n"
         "firewall follows authorized programs' sockets at once, the whole pass runs every\n"
         "SECONDS (default 300), and renews recorded IPv6 pinholes.\n"
         "config-pinholes opens an IPv6 pinhole through the gateway for each mapping line's\n"
         "internal port and protocol, for SECONDS (1 to 86400, default 3600); clear-pinholes\n"
         "closes them, query-pinholes checks them with the gateway.\n"
         "check reports the configuration file's mistakes with their line and column, and\n"
         "changes nothing.\n"
         "DIR holds IPPortConfig.xml and Kessamund.xml (default: the folder of the program).\n"
         "--gateway forces how the gateway is reached; auto (the default) asks UPnP, PCP and\n"
         "NAT-PMP at once and takes UPnP when it answers, else PCP, else NAT-PMP.\n"
         "--verbose also says what is no news (the firewall that takes the entries, when it is\n"
         "Portwright's own nftables table).\n"
         "\n" +
         operations +
         "\n"
         "modes:      query clear config\n"
         "pinholes:   config-pinholes clear-pinholes query-pinholes\n"
         "\n"
         "exit status: 0 every operation succeeded, 1 a result document reports an error,\n"
         "             2 a failure escaped an operation or the command line is wrong,\n"
         "             3 every document says OK but steps were passed over (on stderr)\n"
         "             (plan: the status the command would exit with, as predicted;\n"
         "             keep: 0 all in place, 1 something could not be restored;\n"
         "             check: 0 no findings, 1 findings, 2 a file cannot be read)\n"
         "\n"
         "portwright-cli help COMMAND (or COMMAND --help) explains a command: what it changes,\n"
         "its files, its exit status. Version " +
         std::string(PortwrightVersion()) + ".\n";
}

std::string DocumentLabel(std::string_view operation) {
  return "<!-- " + std::string(operation) + " -->";
}

// Compared exactly, so "Query" is no mode.
bool IsCliMode(std::string_view word) {
  return std::any_of(kModes.begin(), kModes.end(),
                     [&](const NamedMode& mode) { return mode.name == word; });
}

int RunCli(const std::string& command, Operations& operations, std::ostream& out,
           std::ostream& err) {
  for (const NamedMode& entry : kModes) {
    if (entry.name == command) {
      // Labelled, because a mode can print several documents. The single operation below prints
      // its one document bare, so that the output is the document alone.
      PrintingOperations printing(operations, out, err, true);
      return RunUnattended(entry.mode, printing);
    }
  }
  PrintingOperations printing(operations, out, err, false);
  if (const OperationEntry* entry = EntryForCliWord(command)) {
    try {
      // The text has already been printed by Show on the way; here it only decides between status
      // 0 and 1.
      const std::string text = RunOperation(*entry, printing);
      return ReportsError(text) ? kExitReportedError : kExitSuccess;
    } catch (const Failure&) {
      // Show has already written the failure to the error stream, so only the status is left to
      // give.
      return kExitEscapedFailure;
    }
  }
  // Reached by a word that is neither a mode nor in the table of operations. That includes words
  // ParseCli accepts but this function does not run, such as check or keep, so a caller has to
  // handle those before.
  err << CliUsage();
  return kExitEscapedFailure;
}

}  // namespace portwright
