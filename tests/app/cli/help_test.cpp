#include "app/cli/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/cli.h"

namespace portwright {
namespace {

// Every command that the usage names.
const std::vector<std::string> kCommands = {"query-firewall",
                                            "query-gateway",
                                            "config-firewall",
                                            "config-gateway",
                                            "clear-firewall",
                                            "clear-gateway",
                                            "enable-upnp",
                                            "query",
                                            "clear",
                                            "config",
                                            "keep",
                                            "check",
                                            "plan",
                                            "config-pinholes",
                                            "clear-pinholes",
                                            "query-pinholes"};

TEST(CliVersion, IsTheProjectsVersion) {
  EXPECT_EQ(PortwrightVersion(), PORTWRIGHT_VERSION);
  EXPECT_EQ(CliVersionText(), "portwright-cli " PORTWRIGHT_VERSION "\n");
  EXPECT_NE(CliUsage().find("Version " PORTWRIGHT_VERSION "."), std::string::npos);
}

// --help, help COMMAND and COMMAND --help are understood wherever the words stand; a word
// that is no command is still refused, with a suggestion.
TEST(CliHelp, IsAskedForInEveryUsualWay) {
  struct Case {
    std::vector<std::string> arguments;
    std::string topic;  // empty: the usage
  };
  const Case cases[] = {
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"help"}, ""},
      {{"--folder", "/x", "--help"}, ""},
      {{"help", "config"}, "config"},
      {{"config", "--help"}, "config"},
      {{"--help", "keep"}, "keep"},
      {{"keep", "--watch", "--help"}, "keep"},
      {{"help", "query-gateway"}, "query-gateway"},
      {{"plan", "--help"}, "plan"},
      {{"plan", "config", "--help"}, "plan"},
      {{"help", "plan"}, "plan"},
      {{"check", "-h"}, "check"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseCli(c.arguments);
    ASSERT_TRUE(parsed) << c.arguments.front();
    EXPECT_TRUE(parsed->help) << c.arguments.front();
    EXPECT_FALSE(parsed->version);
    EXPECT_EQ(parsed->command, c.topic) << c.arguments.front();
  }
  std::string problem;
  EXPECT_FALSE(ParseCli({"help", "confg"}, &problem));
  EXPECT_EQ(problem, "unknown command \"confg\" (did you mean \"config\"?)");
  EXPECT_FALSE(ParseCli({"help", "query", "clear"}, &problem));
  EXPECT_FALSE(ParseCli({"help", "--bogus"}, &problem));
  EXPECT_EQ(problem, "unknown option \"--bogus\"");
  // Only the first word is the help command: a second "help" is a topic that is not one.
  EXPECT_FALSE(ParseCli({"help", "help"}));

  const auto version = ParseCli({"--version"});
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->version);
}

// Each command's help says what it is, what it changes, its files and its exit status.
TEST(CliHelp, ExplainsEveryCommand) {
  for (const std::string& command : kCommands) {
    const auto help = CommandHelp(command);
    ASSERT_TRUE(help) << command;
    EXPECT_EQ(help->rfind("usage: portwright-cli ", 0), 0U) << *help;
    EXPECT_NE(help->find(command), std::string::npos) << *help;
    EXPECT_NE(help->find("\nfiles:\n"), std::string::npos) << *help;
    EXPECT_NE(help->find("\nexit status:\n  0  "), std::string::npos) << *help;
    EXPECT_NE(help->find("\n  2  "), std::string::npos) << *help;
    EXPECT_EQ(help->back(), '\n');
    // Within a terminal's width.
    std::size_t start = 0;
    while (start < help->size()) {
      const std::size_t end = help->find('\n', start);
      EXPECT_LE(end - start, 80U) << help->substr(start, end - start);
      start = end + 1;
    }
    // What the usage lists, help explains, and the other way round.
    EXPECT_TRUE(ParseCli({"help", command})) << command;
  }
  EXPECT_FALSE(CommandHelp("help"));
  EXPECT_FALSE(CommandHelp("QUERY"));
  // The commands that change something say so, with the files they write.
  EXPECT_NE(CommandHelp("config-firewall")->find("Kessamund.xml"), std::string::npos);
  EXPECT_NE(CommandHelp("config-gateway")->find("gateway record"), std::string::npos);
  EXPECT_NE(CommandHelp("query")->find("Changes nothing"), std::string::npos);
  EXPECT_NE(CommandHelp("check")->find("  1  findings"), std::string::npos);
}

}  // namespace
}  // namespace portwright
