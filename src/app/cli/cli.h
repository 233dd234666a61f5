#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/operations.h"

namespace portwright {

// A parsed portwright-cli command line.
struct CliInvocation {
  std::optional<std::string> folder;  // --folder DIR; default: the program's folder
  std::string command;                // an operation (query-firewall, ...) or a mode (query, ...)
  bool plan = false;                  // plan COMMAND: what the command would change
  std::optional<std::string> config;  // plan --config FILE: FILE instead of the folder's
  bool watch = false;                 // keep --watch: keep on keeping
  bool verbose = false;               // --verbose: tell what is no news too
  std::optional<int> gateway_interval_seconds;  // keep --watch --gateway-interval SECONDS
  std::optional<int> lease_seconds;             // config-pinholes --lease SECONDS
  // --help, help COMMAND or COMMAND --help: `command` is what to explain (empty: the usage).
  bool help = false;
  bool version = false;          // --version
  std::string gateway = "auto";  // --gateway upnp|pcp|natpmp|auto
};

// The command that restores what the gateway or the host firewall lost (app/keep.h).
inline constexpr std::string_view kKeepCommand = "keep";

// The command that reports the configuration file's mistakes (app/cli/check.h).
inline constexpr std::string_view kCheckCommand = "check";

// Parses the arguments after the program's name; nullopt for an unknown command, a missing or
// repeated argument, or an option of another command. `problem`, when given, receives what was
// wrong in words.
std::optional<CliInvocation> ParseCli(const std::vector<std::string>& arguments,
                                      std::string* problem = nullptr);

// The line in front of each result document of a mode, naming its operation:
// "<!-- CfgFireWall -->". An XML comment, so that a reader of XML passes over it, on a line of
// its own that no document contains, so that a script can cut the output into documents there.
// An operation that answers with the empty text (EnableUPNPService, when it succeeds) has
// its label and nothing after it.
std::string DocumentLabel(std::string_view operation);

// Whether the word is one of the modes (query, clear, config).
bool IsCliMode(std::string_view word);

// The usage text of portwright-cli.
std::string CliUsage();

// Runs the command, printing each result document to `out`, and returns the exit status of
// the unattended modes (0 success, 1 a result reports an error, 2 a failure escaped).
int RunCli(const std::string& command, Operations& operations, std::ostream& out,
           std::ostream& err);

}  // namespace portwright
