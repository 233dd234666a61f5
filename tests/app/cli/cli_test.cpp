/*
 * Tests the command line in two stages: ParseCli turns the arguments into a command with its
 * options or refuses them with a reason, and RunCli runs a command and returns the exit status.
 * The running tests use fake operations that record each call in a CallLog and answer with a
 * prepared document, which a test may replace through texts or turn into a failure through the
 * log. Results are expected on the output stream and escaped failures on the error stream. The
 * usage text is compared as a whole.
 */
#include "app/cli/cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fakes/call_log.h"
#include "fakes/fake_operations.h"

namespace portwright {
namespace {

using fakes::CallLog;
using fakes::FakeOperations;

// Options may stand before or after the command, and a value may follow as its own argument or
// after '='. A folder is passed on as written, whether it is relative or has a blank in it.
TEST(CliParse, AcceptsOperationsModesAndFolder) {
  struct Case {
    std::vector<std::string> arguments;
    // Stays empty when no folder is given, so the caller can tell that from a folder that was
    // named.
    std::optional<std::string> folder;
    std::string command;
  };
  const Case cases[] = {
      {{"query-firewall"}, std::nullopt, "query-firewall"},
      {{"--folder", "/srv/pw", "config"}, "/srv/pw", "config"},
      {{"clear-gateway", "--folder", "rel dir"}, "rel dir", "clear-gateway"},
      {{"--folder=/x", "enable-upnp"}, "/x", "enable-upnp"},
      {{"keep"}, std::nullopt, "keep"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseCli(c.arguments);
    // Stops before parsed is dereferenced, which would be undefined for a refused command line.
    ASSERT_TRUE(parsed) << c.arguments.front();
    EXPECT_EQ(parsed->folder, c.folder);
    EXPECT_EQ(parsed->command, c.command);
  }
}

TEST(CliParse, RefusesWhatIsNotACommand) {
  // Some rows look complete but are not. In "--folder query" the word query is taken as the
  // folder, which leaves no command. An interval needs both keep and --watch, has to be a whole
  // number of at least 1, and "1x" is refused rather than read as 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"QUERY"},  // the CLI's words are lower case; the program takes the upper-case ones
      {"frobnicate"},
      {"query", "clear"},
      {"--folder"},
      {"--folder", "query"},
      {"--folder", "a", "--folder", "b", "query"},
      {"--folder="},
      {"--verbose"},
      {"query", "--watch"},
      {"keep", "--watch", "--watch"},
      {"keep", "--gateway-interval", "5"},
      {"keep", "--watch", "--gateway-interval", "0"},
      {"keep", "--watch", "--gateway-interval", "1x"},
      {"keep", "--watch", "--gateway-interval"},
      {"keep", "--watch", "--gateway-interval="},
      {"plan", "keep", "--watch"},
  };
  for (const auto& arguments : cases) {
    // The first row has no arguments, so front() may not be called on it.
    EXPECT_FALSE(ParseCli(arguments)) << (arguments.empty() ? "(none)" : arguments.front());
  }
}

// A command line that is refused says what was wrong before the usage.
TEST(CliParse, SaysWhatIsWrong) {
  // The problem is the text ParseCli hands back through its second parameter, which callers may
  // leave out.
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;
  };
  // A suggestion is made for a word close to a command, such as "confg" for "config", or one that
  // differs in letter case alone, such as "QUERY". "frobnicate" is close to none and gets no
  // suggestion.
  const Case cases[] = {
      {{}, "no command given"},
      {{"confg"}, "unknown command \"confg\" (did you mean \"config\"?)"},
      {{"QUERY"}, "unknown command \"QUERY\" (did you mean \"query\"?)"},
      {{"chek"}, "unknown command \"chek\" (did you mean \"check\"?)"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"query", "clear"}, "one command at a time: \"query\" and \"clear\""},
      {{"--folder"}, "--folder needs the folder that holds IPPortConfig.xml"},
      {{"--folder", "a", "--folder", "b", "query"}, "--folder is given twice"},
      {{"--verbos", "query"}, "unknown option \"--verbos\""},
      {{"plan"}, "plan needs a command"},
      {{"plan", "plan", "config"}, "plan is given twice"},
      {{"query", "--watch"}, "--watch belongs to keep"},
      {{"keep", "--gateway-interval", "5"}, "--gateway-interval belongs to keep --watch"},
      {{"keep", "--watch", "--gateway-interval", "0"},
       "--gateway-interval takes whole seconds from 1 to 86400, not \"0\""},
  };
  for (const Case& c : cases) {
    // A text no message uses, so a refusal that forgets to set the problem shows up in the
    // comparison.
    std::string problem = "(untouched)";
    EXPECT_FALSE(ParseCli(c.arguments, &problem));
    EXPECT_EQ(problem, c.problem) << (c.arguments.empty() ? "(none)" : c.arguments.front());
  }
}

TEST(CliParse, VerboseAndCheckAreUnderstood) {
  const auto verbose = ParseCli({"--verbose", "query"});
  ASSERT_TRUE(verbose);
  EXPECT_TRUE(verbose->verbose);
  EXPECT_EQ(verbose->command, "query");
  // Without the option the flag is off.
  EXPECT_FALSE(ParseCli({"query"})->verbose);
  const auto check = ParseCli({"--folder", "/srv/pw", "check"});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->command, "check");
}

TEST(CliParse, KeepTakesTheWatchAndItsInterval) {
  struct Case {
    std::vector<std::string> arguments;
    bool watch;
    // Empty when the option is not given: the parser does not fill in the default of 300 seconds
    // that the usage names.
    std::optional<int> interval;
  };
  // The order of command and options does not matter, and 86400 is the largest interval accepted.
  const Case cases[] = {
      {{"keep"}, false, std::nullopt},
      {{"keep", "--watch"}, true, std::nullopt},
      {{"--watch", "keep", "--gateway-interval", "30"}, true, 30},
      {{"keep", "--gateway-interval=86400", "--watch"}, true, 86400},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseCli(c.arguments);
    ASSERT_TRUE(parsed) << c.arguments.back();
    EXPECT_EQ(parsed->command, "keep");
    EXPECT_EQ(parsed->watch, c.watch);
    EXPECT_EQ(parsed->gateway_interval_seconds, c.interval);
  }
}

// The lease belongs to config-pinholes alone, also when that command is planned; the other two
// pinhole commands are parsed without one.
TEST(CliParse, PinholeCommandsAndTheirLease) {
  for (const char* command : {"config-pinholes", "clear-pinholes", "query-pinholes"}) {
    const auto parsed = ParseCli({command});
    ASSERT_TRUE(parsed) << command;
    EXPECT_EQ(parsed->command, command);
    // As with the interval, a lease that was not given stays empty instead of becoming the default
    // of 3600.
    EXPECT_FALSE(parsed->lease_seconds);
  }
  // 1 and 86400 are the two ends of the accepted range.
  const std::pair<std::vector<std::string>, std::optional<int>> leases[] = {
      {{"config-pinholes", "--lease", "20"}, 20},
      {{"--lease=86400", "config-pinholes"}, 86400},
      {{"plan", "config-pinholes", "--lease", "1"}, 1},
  };
  for (const auto& [arguments, lease] : leases) {
    const auto parsed = ParseCli(arguments);
    ASSERT_TRUE(parsed) << arguments[0];
    EXPECT_EQ(parsed->lease_seconds, lease);
  }
  // 0 and 86401 lie just outside the range of 1 to 86400. A lease given twice is refused even
  // though both values are good by themselves.
  const std::vector<std::string> refused[] = {
      {"config-pinholes", "--lease", "0"},
      {"config-pinholes", "--lease", "86401"},
      {"config-pinholes", "--lease", "-5"},
      {"config-pinholes", "--lease"},
      {"config-pinholes", "--lease", "1", "--lease", "2"},
      {"clear-pinholes", "--lease", "20"},
      {"keep", "--lease", "20"},
      {"config-pinhole"},
  };
  for (const auto& arguments : refused) EXPECT_FALSE(ParseCli(arguments)) << arguments.back();
}

TEST(CliParse, GatewayChoosesHowTheGatewayIsReached) {
  // The first row shows that, unlike the lease and the interval, a gateway that is not given is
  // filled in by the parser, as "auto".
  const std::pair<std::vector<std::string>, std::string> accepted[] = {
      {{"query-gateway"}, "auto"},
      {{"--gateway", "pcp", "config-gateway"}, "pcp"},
      {{"keep", "--gateway=natpmp", "--watch"}, "natpmp"},
      {{"plan", "clear", "--gateway", "upnp"}, "upnp"},
      {{"--gateway", "auto", "query"}, "auto"},
  };
  for (const auto& [arguments, gateway] : accepted) {
    const auto parsed = ParseCli(arguments);
    ASSERT_TRUE(parsed) << arguments[0];
    EXPECT_EQ(parsed->gateway, gateway);
  }
  // The words are matched in lower case, so "PCP" is refused. A missing value and an empty one
  // after '=' are both reported as \"\".
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--gateway", "PCP", "query"}, "--gateway takes upnp, pcp, natpmp or auto, not \"PCP\""},
      {{"query", "--gateway"}, "--gateway takes upnp, pcp, natpmp or auto, not \"\""},
      {{"--gateway=", "query"}, "not \"\""},
      {{"--gateway", "pcp", "--gateway", "upnp", "query"}, "--gateway is given twice"},
  };
  for (const auto& [arguments, why] : refused) {
    // Declared inside the loop, so a message from the row before cannot satisfy the search below.
    std::string problem;
    EXPECT_FALSE(ParseCli(arguments, &problem)) << why;
    // Searches for a part, because one of the rows gives just the end of its message.
    EXPECT_NE(problem.find(why), std::string::npos) << problem;
  }
}

TEST(CliUsage, ListsEveryOperationAndMode) {
  // Compared character by character, so a change to the usage text has to be made here too.
  // PORTWRIGHT_VERSION must be a string literal, as the compiler joins it to the literals on
  // either side.
  EXPECT_EQ(
      CliUsage(),
      "usage: portwright-cli [--folder DIR] [--verbose] COMMAND\n"
      "       portwright-cli [--folder DIR] [--verbose] plan [--config FILE] COMMAND\n"
      "       portwright-cli [--folder DIR] keep [--watch [--gateway-interval SECONDS]]\n"
      "       portwright-cli [--folder DIR] config-pinholes [--lease SECONDS]\n"
      "       portwright-cli [--folder DIR] check\n"
      "       portwright-cli --help | --version | help COMMAND\n"
      "       (any command also takes --gateway upnp|pcp|natpmp|auto)\n"
      "\n"
      "Runs one operation, or one of the unattended modes, and prints each result document;\n"
      "a mode's documents each follow a line <!-- OPERATION --> that names the operation.\n"
      "plan prints what a command that changes something would change, and changes "
      "nothing;\n"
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
      "\n"
      "operations: query-firewall query-gateway config-firewall config-gateway\n"
      "            clear-firewall clear-gateway enable-upnp\n"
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
      "its files, its exit status. Version " PORTWRIGHT_VERSION ".\n");
}

TEST(CliRun, RunsTheNamedOperationOrTheModeAndPrintsEveryDocument) {
  struct Case {
    std::string command;
    // The operations in the order they must be called. For config that order matters: the old
    // entries are cleared before the configured ones are added.
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"query-firewall", {"QueryFireWall"}},
      {"query-gateway", {"QueryIGDNAT"}},
      {"config-firewall", {"CfgFireWall"}},
      {"config-gateway", {"CfgIGDNAT"}},
      {"clear-firewall", {"ClearFireWall"}},
      {"clear-gateway", {"ClearIGDNAT"}},
      {"enable-upnp", {"EnableUPNPService"}},
      {"query", {"QueryFireWall", "QueryIGDNAT"}},
      {"clear", {"ClearFireWall", "ClearIGDNAT"}},
      // CONFIG looks at the configuration file before it enables the service for it.
      {"config",
       {"CheckConfiguration", "EnableUPNPService", "ClearFireWall", "ClearIGDNAT", "CfgFireWall",
        "CfgIGDNAT"}},
  };
  for (const Case& c : cases) {
    // A new log for each case, since the calls are compared as a whole list and those of an
    // earlier command would add to it.
    CallLog log;
    FakeOperations operations(log);
    std::ostringstream out, err;
    EXPECT_EQ(RunCli(c.command, operations, out, err), 0) << c.command;
    EXPECT_EQ(log.calls(), c.calls) << c.command;
    // A mode's documents each follow the line that names their operation; one operation's
    // document stands alone.
    std::string expected;
    // Builds the output from the expected calls. For query that is the label of QueryFireWall, its
    // document, the label of QueryIGDNAT and its document; for query-firewall it is the document
    // without a label.
    for (const std::string& call : c.calls) {
      if (call == "CheckConfiguration") continue;  // answers with no document
      if (IsCliMode(c.command)) expected += "<!-- " + call + " -->\n";
      expected += fakes::kOkDocument;
    }
    EXPECT_EQ(out.str(), expected) << c.command;
    // A run in which everything succeeds leaves the error stream empty.
    EXPECT_EQ(err.str(), "") << c.command;
  }
}

// The status is that of the worst operation and not of the last: 1 when a document reports an
// error, 2 when a failure escapes, even if another operation of the mode succeeds.
TEST(CliRun, ExitStatusFollowsTheWorstOutcome) {
  CallLog log;
  FakeOperations operations(log);
  // Replaces the fake's answer for this operation alone; QueryFireWall before it still succeeds.
  operations.texts["QueryIGDNAT"] = fakes::kErrorDocument;
  std::ostringstream out, err;
  EXPECT_EQ(RunCli("query", operations, out, err), 1);
  EXPECT_NE(out.str().find("<Error>"), std::string::npos);

  // An escaped failure is reported on the error stream and the mode still runs to its end.
  log.FailAlways("ClearFireWall", Failure(-2147467259, "component gone"));
  std::ostringstream out2, err2;
  // Forgets the calls made by query, so the list below holds those of clear. The failure set above
  // stays in force, as the status 2 shows.
  log.ClearCalls();
  EXPECT_EQ(RunCli("clear", operations, out2, err2), 2);
  EXPECT_EQ(log.calls(), (std::vector<std::string>{"ClearFireWall", "ClearIGDNAT"}));
  // The error stream carries the failure's number and its text, joined by a colon.
  EXPECT_NE(err2.str().find("-2147467259: component gone"), std::string::npos);

  // The same failure in a single operation: there is no document to print, so the output stays
  // empty and the status alone tells the caller.
  std::ostringstream out3, err3;
  EXPECT_EQ(RunCli("clear-firewall", operations, out3, err3), 2);
  EXPECT_EQ(out3.str(), "");
}

TEST(CliRun, AnEmptyResultPrintsNothing) {
  CallLog log;
  FakeOperations operations(log);
  // An empty text takes the place of the document, and the operation still counts as a success.
  operations.texts["EnableUPNPService"] = "";
  std::ostringstream out, err;
  EXPECT_EQ(RunCli("enable-upnp", operations, out, err), 0);
  EXPECT_EQ(out.str(), "");
  // In a mode its label stands with nothing after it, up to the next label.
  std::ostringstream mode_out, mode_err;
  EXPECT_EQ(RunCli("config", operations, mode_out, mode_err), 0);
  // CheckConfiguration runs first but has neither document nor label, so the output begins with
  // the label of EnableUPNPService, directly followed by the next one.
  EXPECT_EQ(mode_out.str().rfind("<!-- EnableUPNPService -->\n<!-- ClearFireWall -->\n", 0), 0u)
      << mode_out.str();
}

// A script takes each document of a mode by cutting the output at the label lines; each piece
// is the document that the operation alone prints.
TEST(CliRun, AModesOutputCutAtItsLabelsGivesEachDocumentWhole) {
  CallLog log;
  FakeOperations operations(log);
  // Several lines long and ending in a line break, so the loop below has to put it together again
  // from its lines.
  operations.texts["QueryFireWall"] =
      "<?xml version=\"1.0\"?>\n<Quorvel>\n  <FirewallEnabled>Y</FirewallEnabled>\n</Quorvel>\n";
  operations.texts["QueryIGDNAT"] = fakes::kErrorDocument;
  std::ostringstream out, err;
  RunCli("query", operations, out, err);
  std::vector<std::pair<std::string, std::string>> documents;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // A label fills its whole line, so a document's own lines are told apart by how they begin and
    // end.
    if (line.starts_with("<!-- ") && line.ends_with(" -->")) {
      // "<!-- " is 5 characters and " -->" is 4, so 9 are cut. The label of QueryIGDNAT is 20
      // characters long, which leaves the 11 of its name.
      documents.emplace_back(line.substr(5, line.size() - 9), "");
    } else {
      // A line before the first label belongs to no document, and back() on the empty list would
      // be undefined.
      ASSERT_FALSE(documents.empty()) << out.str();
      // getline drops the line break, so it is added again to make the piece equal to the document
      // byte for byte.
      documents.back().second += line + "\n";
    }
  }
  // Has to hold before the two documents are indexed below.
  ASSERT_EQ(documents.size(), 2u) << out.str();
  EXPECT_EQ(documents[0].first, "QueryFireWall");
  EXPECT_EQ(documents[0].second, operations.texts["QueryFireWall"]);
  EXPECT_EQ(documents[1].first, "QueryIGDNAT");
  // Runs the second operation by itself, so its piece is compared with real output and not with
  // the text the fake was given.
  std::ostringstream alone, alone_err;
  RunCli("query-gateway", operations, alone, alone_err);
  EXPECT_EQ(documents[1].second, alone.str());
}

}  // namespace
}  // namespace portwright
