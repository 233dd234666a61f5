/*
 * Builds the version line and the help of each command as strings; nothing is printed here.
 * CommandHelp asks three lookups in turn, and the first that knows the word answers. Each lookup
 * compares the word with fixed spellings and passes synopsis, description, file list and exit
 * statuses to Render, which alone sets the order of the sections. Fragments that several commands
 * need are constants, joined by Files without separators, so each carries its own indentation and
 * final newline. No state is kept between calls.
 */
#include "app/cli/help.h"

#include <initializer_list>
#include <optional>
#include <string>

#ifndef PORTWRIGHT_VERSION
#error "PORTWRIGHT_VERSION is set by the build from the project's version"
#endif

namespace portwright {
namespace {

// The files, in the words every command's help uses.
constexpr std::string_view kConfigurationFile =
    "  IPPortConfig.xml   in DIR (--folder DIR; default: the folder of the program)\n";
// Used where the description tells of a write to Kessamund.xml, and by keep; check words its own
// entry, since it only reads the file.
constexpr std::string_view kStatusFile = "  Kessamund.xml      in DIR; updated, never created\n";
// The second line is indented like the first, so both read as one entry. The query commands use
// wording of their own that begins with "reads".
constexpr std::string_view kStore =
    "  the firewall's policy store (Linux: /var/lib/portwright/firewall.xml, with its\n"
    "  lock and the boot-time ruleset beside it; Windows: the system's firewall)\n";
// The doubled backslash is C++ escaping; the help shows a single one.
constexpr std::string_view kRecord =
    "  the gateway record gateway.xml (Linux: beside the policy store; Windows:\n"
    "  C:\\ProgramData\\Portwright)\n";

// Exit statuses, one text per kind of command, so that every command of a kind says the same.
constexpr std::string_view kOperationStatus =
    "exit status:\n"
    "  0  the result document says OK, or the operation answers nothing\n"
    "  1  the result document reports an error\n"
    "  2  a failure escaped the operation (its reason on standard error), or the\n"
    "     command line is wrong\n"
    "  3  the result document says OK, but steps were passed over (each told on\n"
    "     standard error)\n";
// Differs from the operation text in status 1, because a mode goes on after an operation that
// reports an error: a script that sees 1 may still find good documents in the output. The numbers
// are plain text that the compiler checks against nothing, so a changed exit status has to be
// edited here by hand.
constexpr std::string_view kModeStatus =
    "exit status:\n"
    "  0  every operation succeeded\n"
    "  1  a result document reports an error (the other operations still ran)\n"
    "  2  a failure escaped an operation (its reason on standard error), or the\n"
    "     command line is wrong\n"
    "  3  every result document says OK, but steps were passed over (each told on\n"
    "     standard error)\n";

// Joins the parts in the order given, under one heading. A part without a final newline would run
// into the next one. The views are copied into the returned string, so the result does not depend
// on the list, which lives only for the call.
std::string Files(std::initializer_list<std::string_view> parts) {
  std::string text = "files:\n";
  for (std::string_view part : parts) text += part;
  return text;
}

// Expects `synopsis` without a final newline, and `what` and `files` with one; the newlines added
// below rely on that to leave exactly one blank line between sections.
std::string Render(std::string_view synopsis, std::string_view what, const std::string& files,
                   std::string_view status) {
  // Starting from a std::string lets the views be appended with +=.
  std::string text = "usage: ";
  text += synopsis;
  // The first newline ends the synopsis line, the second makes the blank line.
  text += "\n\n";
  text += what;
  // One newline is enough here, as the description already ends its own last line.
  text += '\n';
  text += files;
  text += '\n';
  text += status;
  return text;
}

// The comparison is exact and case-sensitive. A word that is not listed gives nullopt, which tells
// CommandHelp to try the next lookup.
std::optional<std::string> OperationHelp(std::string_view command) {
  if (command == "query-firewall") {
    // The file entry is written out instead of using kStore, which would also name the lock, while
    // this description says that none is taken.
    return Render(
        "portwright-cli [--folder DIR] query-firewall",
        "Lists the host firewall: whether it is on, whether exceptions are allowed, its\n"
        "services, authorized programs and open ports (QueryFireWall). Changes nothing,\n"
        "takes no lock. As root on Linux it also says on standard error when the kernel's\n"
        "table is not what the store describes, or another table can drop.\n",
        Files({"  reads the firewall's policy store (Linux:\n"
               "  /var/lib/portwright/firewall.xml; Windows: the system's firewall)\n"}),
        kOperationStatus);
  }
  // The "none" entry keeps the files section in place, so this help has the same layout as the
  // others.
  if (command == "query-gateway") {
    return Render("portwright-cli [--folder DIR] query-gateway",
                  "Lists the port mappings of the gateway (the UPnP IGD of the local network) and\n"
                  "its external address (QueryIGDNAT). Changes nothing. \"No IGD Found!\" when no\n"
                  "gateway answers.\n",
                  Files({"  none: it asks the gateway only\n"}), kOperationStatus);
  }
  if (command == "config-firewall") {
    return Render(
        "portwright-cli [--folder DIR] config-firewall",
        "Switches the host firewall on, allows exceptions, and adds the programs\n"
        "(FwAuthorizedApplication) and ports (FwOpenPort) that IPPortConfig.xml lists\n"
        "(CfgFireWall); records FireWallConfig = Y in Kessamund.xml. Needs root (on\n"
        "Windows, an elevated process): without it nothing changes and the document says\n"
        "\"access denied\". A line that fails is passed over and named on standard error.\n"
        "Warning: from then on the firewall drops new inbound connections that no line\n"
        "lists.\n",
        Files({kConfigurationFile, kStatusFile, kStore}), kOperationStatus);
  }
  // The text says that work stops at the first failure, whereas config-firewall's says that a
  // failing line is passed over; keep the two apart when editing either.
  if (command == "config-gateway") {
    return Render(
        "portwright-cli [--folder DIR] config-gateway",
        "Adds the gateway port mappings that the InternetGatewayDeviceNAT section lists,\n"
        "each to this host's address (CfgIGDNAT), stopping at the first that fails;\n"
        "records each mapping in the gateway record, and IGDConfig, ExternalIP and\n"
        "LocalIP in Kessamund.xml.\n",
        Files({kConfigurationFile, kStatusFile, kRecord}), kOperationStatus);
  }
  // kStatusFile is left out because the description tells of no write to Kessamund.xml.
  if (command == "clear-firewall") {
    return Render("portwright-cli [--folder DIR] clear-firewall",
                  "Removes the programs and ports that IPPortConfig.xml lists from the host\n"
                  "firewall (ClearFireWall); entries that are not there are passed over. Leaves\n"
                  "the firewall on. Needs root, as config-firewall. Without a configuration file\n"
                  "it removes nothing and says so.\n",
                  Files({kConfigurationFile, kStore}), kOperationStatus);
  }
  // The order told here, record first and gateway second, ties in with keep's help: keep does not
  // restore what the record does not hold.
  if (command == "clear-gateway") {
    return Render("portwright-cli [--folder DIR] clear-gateway",
                  "Removes the gateway mappings that the InternetGatewayDeviceNAT section lists\n"
                  "(ClearIGDNAT), found by external port and protocol, stopping at the first\n"
                  "removal that fails; drops each from the gateway record first.\n",
                  Files({kConfigurationFile, kRecord}), kOperationStatus);
  }
  // Success without output is the case that kOperationStatus covers with "the operation answers
  // nothing" under status 0.
  if (command == "enable-upnp") {
    return Render(
        "portwright-cli [--folder DIR] enable-upnp",
        "Enables the firewall's UPnP framework service (UDP 1900 and TCP 2869 from the\n"
        "local subnet) (EnableUPNPService). Prints nothing when it succeeds. Needs root.\n",
        Files({kStore}), kOperationStatus);
  }
  return std::nullopt;
}

// Describes the words that run several operations in sequence. Each description spells out that
// sequence, so a change to a mode's steps has to be repeated here.
std::optional<std::string> ModeHelp(std::string_view command) {
  if (command == "query") {
    return Render("portwright-cli [--folder DIR] [--verbose] query",
                  "The QUERY mode: query-firewall, then query-gateway. Changes nothing. Each\n"
                  "document follows a line <!-- OPERATION --> that names its operation.\n",
                  Files({"  reads the firewall's policy store; asks the gateway\n"}), kModeStatus);
  }
  // The files are those of the two steps together: clear-firewall brings the store, clear-gateway
  // the record, and both read the configuration file.
  if (command == "clear") {
    return Render("portwright-cli [--folder DIR] [--verbose] clear",
                  "The CLEAR mode: clear-firewall, then clear-gateway. Removes what\n"
                  "IPPortConfig.xml lists; the firewall stays on.\n",
                  Files({kConfigurationFile, kStore, kRecord}), kModeStatus);
  }
  // The list is the union of the five steps' files. For example, enable-upnp brings only the
  // store, while config-gateway adds the status file and the record.
  if (command == "config") {
    return Render("portwright-cli [--folder DIR] [--verbose] config",
                  "The CONFIG mode: enable-upnp, clear-firewall, clear-gateway, config-firewall,\n"
                  "config-gateway. Removes, then adds anew, what IPPortConfig.xml lists; switches\n"
                  "the host firewall on (list SSH before running it on a remote machine). Without\n"
                  "a configuration file it changes nothing.\n",
                  Files({kConfigurationFile, kStatusFile, kStore, kRecord}), kModeStatus);
  }
  return std::nullopt;
}

// Holds the remaining commands. keep, check and plan pass exit status texts of their own because
// their numbers mean other things; the pinhole commands share kOperationStatus.
std::optional<std::string> OtherHelp(std::string_view command) {
  // The word is spelled out apart from kKeepCommand in cli.h, so renaming the command means
  // changing both. The limits 1 to 86400 and the default 300 are likewise only text here.
  if (command == "keep") {
    return Render(
        "portwright-cli [--folder DIR] keep [--watch [--gateway-interval SECONDS]]",
        "One pass that puts back what was lost since CONFIG: the host firewall's table as\n"
        "the store describes it (Linux), the recorded mappings that the file still lists\n"
        "and the gateway lost, the recorded IPv6 pinholes (renewed); never what the\n"
        "record does not hold, never another host's mapping. Prints each thing restored\n"
        "on standard output, each it could not restore on standard error. --watch keeps\n"
        "running: the firewall follows authorized programs' sockets at once, the whole\n"
        "pass runs every SECONDS (1 to 86400, default 300); it ends on SIGTERM or SIGINT.\n",
        Files({kConfigurationFile, kStatusFile, kStore, kRecord}),
        "exit status:\n"
        "  0  everything recorded and listed is in place (--watch: stopped by a signal)\n"
        "  1  something could not be restored\n"
        "  2  a failure escaped (no configuration file, an unreadable record), or the\n"
        "     command line is wrong\n");
  }
  // Status 1 means that the check ran and found mistakes, 2 that a file could not be read, so a
  // script can tell the two apart.
  if (command == "check") {
    return Render("portwright-cli [--folder DIR] check",
                  "Reports the configuration file's mistakes with file, line and column: a text\n"
                  "that is not XML, an element that is not read, a missing field and what its\n"
                  "absence means, duplicate lines, a port out of range, a missing program, a\n"
                  "mapping description too long, a missing status file. Changes nothing.\n",
                  Files({"  reads IPPortConfig.xml and Kessamund.xml in DIR\n"}),
                  "exit status:\n"
                  "  0  no findings\n"
                  "  1  findings\n"
                  "  2  a file cannot be read (missing, not well-formed, or not a\n"
                  "     configuration file), or the command line is wrong\n");
  }
  // The query commands are missing from the list because they change nothing, which the text puts
  // under status 2. A plan that predicts only passed-over steps ends with 3, one with a failure
  // document with 1.
  if (command == "plan") {
    return Render("portwright-cli [--folder DIR] [--verbose] plan COMMAND",
                  "Prints what COMMAND (config, clear, config-firewall, config-gateway,\n"
                  "clear-firewall, clear-gateway, enable-upnp, config-pinholes, clear-pinholes)\n"
                  "would change, as a result document of Changes and predicted Failures, and\n"
                  "changes nothing: no file, no lock, no table, no mapping.\n",
                  Files({"  reads what COMMAND reads; writes nothing\n"}),
                  "exit status:\n"
                  "  0  no failure predicted\n"
                  "  1  a failure document predicted\n"
                  "  3  no failure document, but steps that would be passed over predicted\n"
                  "  2  a failure escaped, the configuration file cannot be loaded, the command\n"
                  "     changes nothing, or the command line is wrong\n");
  }
  // The three commands share a branch since their files and exit statuses are the same; only
  // synopsis and description differ.
  if (command == "config-pinholes" || command == "clear-pinholes" || command == "query-pinholes") {
    const bool config = command == "config-pinholes";
    const bool clear = command == "clear-pinholes";
    // Both conditionals test the flags in the same order, so synopsis and description belong to
    // the same command. For clear-pinholes, `config` is false and `clear` true, which picks the
    // middle text twice; query-pinholes leaves both false and gets the last.
    return Render(
        config  ? "portwright-cli [--folder DIR] config-pinholes [--lease SECONDS]"
        : clear ? "portwright-cli [--folder DIR] clear-pinholes"
                : "portwright-cli [--folder DIR] query-pinholes",
        config  ? "Opens an IPv6 pinhole through the gateway's firewall (WANIPv6FirewallControl)\n"
                  "for each InternetGatewayDeviceNAT line's internal port and protocol to this\n"
                  "host, for SECONDS (1 to 86400, default 3600), and records it; keep renews it.\n"
        : clear ? "Closes the IPv6 pinholes that the gateway record holds for the lines the file\n"
                  "lists, and drops them from the record.\n"
                : "Asks the gateway about each recorded IPv6 pinhole. Changes nothing.\n",
        Files({kConfigurationFile, kRecord}), kOperationStatus);
  }
  // The last lookup's nullopt becomes CommandHelp's own answer: the word is no command.
  return std::nullopt;
}

}  // namespace

// The view does not own its text. With a quoted literal as the macro's value, it stays valid for
// the whole run.
std::string_view PortwrightVersion() {
  return PORTWRIGHT_VERSION;
}

// The view is copied into a std::string first because + does not join a literal to a string_view.
std::string CliVersionText() {
  return "portwright-cli " + std::string(PortwrightVersion()) + "\n";
}

// No word appears in two lookups, so their order does not affect the answer. "keep", for instance,
// fails in the first two and is found in the third. An empty word matches nothing, so showing the
// general usage is left to the caller.
std::optional<std::string> CommandHelp(std::string_view command) {
  if (auto help = OperationHelp(command)) return help;
  if (auto help = ModeHelp(command)) return help;
  return OtherHelp(command);
}

}  // namespace portwright
