#include "app/modes/modes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/failure.h"
#include "fakes/call_log.h"
#include "fakes/fake_operations.h"
#include "fakes/fake_platform.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

using Names = std::vector<std::string>;

struct ArgumentCase {
  std::vector<const char*> arguments;
  const char* text;
};

TEST(ArgumentText, JoinsTheArgumentsWithSingleBlanks) {
  const ArgumentCase cases[] = {
      {{}, ""},          {{"query"}, "query"},    {{"QUERY", "now"}, "QUERY now"},
      {{"", "x"}, " x"}, {{"a b", "c"}, "a b c"}, {{"CONFIG", ""}, "CONFIG "},
  };
  for (const ArgumentCase& c : cases) {
    EXPECT_EQ(ArgumentText(static_cast<int>(c.arguments.size()), c.arguments.data()), c.text)
        << "for " << c.arguments.size() << " arguments";
  }
}

struct ModeCase {
  const char* text;
  Mode mode;
};

// A run whose documents all say OK but that passed over steps does not exit 0; a document with
// an error or an escaped failure says more, and keeps its status.
TEST(ExitStatus, PassedOverStepsTurnSuccessAloneIntoItsOwnStatus) {
  struct Case {
    int status;
    bool passed_over;
    int exits;
  };
  const Case cases[] = {
      {kExitSuccess, false, kExitSuccess},
      {kExitSuccess, true, kExitPassedOver},
      {kExitReportedError, true, kExitReportedError},
      {kExitEscapedFailure, true, kExitEscapedFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithPassedOver(c.status, c.passed_over), c.exits)
        << c.status << (c.passed_over ? " with" : " without") << " steps passed over";
  }
  EXPECT_EQ(kExitPassedOver, 3) << "documented in the README and the usage";
}

#ifdef _WIN32
constexpr Mode kDotlessIMode = Mode::kInteractive;
#else
constexpr Mode kDotlessIMode = Mode::kConfig;
#endif

TEST(SelectMode, ComparesTheWholeUpperCasedText) {
  const ModeCase cases[] = {
      {"QUERY", Mode::kQuery},
      {"query", Mode::kQuery},
      {"Query", Mode::kQuery},
      {"CLEAR", Mode::kClear},
      {"clear", Mode::kClear},
      {"CONFIG", Mode::kConfig},
      {"CoNfIg", Mode::kConfig},
      {"?", Mode::kUsage},
      {"", Mode::kInteractive},
      {"QUERY now", Mode::kInteractive},
      {" QUERY", Mode::kInteractive},
      {"QUERY ", Mode::kInteractive},
      {"/QUERY", Mode::kInteractive},
      {"-query", Mode::kInteractive},
      {"CONFIGURE", Mode::kInteractive},
      {"QUER", Mode::kInteractive},
      {"??", Mode::kInteractive},
      {"? ", Mode::kInteractive},
      // Every character with an upper case is converted; the comparison stays exact.
      // A dotless i, whose upper case is I in Unicode and in glibc's table; Windows' own
      // table (CharUpperBuffW, as Wine carries it) leaves it as it is.
      {"conf\xC4\xB1g", kDotlessIMode},
      {"CONF\xC4\xB1G", kDotlessIMode},
      {"cl\xC3\xA9\x61r", Mode::kInteractive},   // an e with an accent is no E
      {"CONF\xC4\xB0G", Mode::kInteractive},     // a capital I with a dot stays so
      {"\xEF\xBD\x91uery", Mode::kInteractive},  // a full-width q is a full-width Q
      {"\xFFquery", Mode::kInteractive},         // a byte that is no UTF-8 stays
      {"QUERY\n", Mode::kInteractive},
  };
  for (const ModeCase& c : cases) {
    EXPECT_EQ(SelectMode(c.text), c.mode) << "for \"" << c.text << "\"";
  }
}

// What one operation does in a run: answer with a text, or let a failure escape.
struct Answer {
  const char* operation;
  const char* text;  // nullptr: the failure escapes
};

struct RunCase {
  const char* name;
  std::vector<const char*> arguments;
  std::vector<Answer> answers;
  Names order;
  int status;
};

class RunUnattendedTest : public ::testing::TestWithParam<RunCase> {};

// From the arguments, as the program's start-up takes them, to the exit status.
TEST_P(RunUnattendedTest, RunsTheModesOperationsInOrderAndSetsTheStatus) {
  fakes::CallLog log;
  fakes::FakeOperations operations(log);
  for (const Answer& answer : GetParam().answers) {
    if (answer.text == nullptr) {
      log.FailAlways(answer.operation, Failure(error::kNotImplemented, "no component"));
    } else {
      operations.texts[answer.operation] = answer.text;
    }
  }
  const auto& arguments = GetParam().arguments;

  ::testing::internal::CaptureStderr();
  const int status = RunUnattended(
      SelectMode(ArgumentText(static_cast<int>(arguments.size()), arguments.data())), operations);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(log.calls(), GetParam().order);
  EXPECT_EQ(status, GetParam().status);
  if (status == kExitEscapedFailure) {
    EXPECT_NE(err.find("no component"), std::string::npos) << err;
  } else {
    EXPECT_EQ(err, "") << "the texts are dropped, nothing is written";
  }
}

const Names kQuery = {"QueryFireWall", "QueryIGDNAT"};
const Names kClear = {"ClearFireWall", "ClearIGDNAT"};
const Names kConfig = {"CheckConfiguration", "EnableUPNPService", "ClearFireWall",
                       "ClearIGDNAT",        "CfgFireWall",       "CfgIGDNAT"};

INSTANTIATE_TEST_SUITE_P(
    Modes, RunUnattendedTest,
    ::testing::Values(
        RunCase{"Query", {"QUERY"}, {}, kQuery, kExitSuccess},
        RunCase{"Clear", {"clear"}, {}, kClear, kExitSuccess},
        RunCase{"Config", {"Config"}, {{"EnableUPNPService", ""}}, kConfig, kExitSuccess},
        RunCase{"QueryNoGateway",
                {"query"},
                {{"QueryIGDNAT", fakes::kErrorDocument}},
                kQuery,
                kExitReportedError},
        RunCase{"ConfigFirstFails",
                {"CONFIG"},
                {{"EnableUPNPService", fakes::kErrorDocument}},
                kConfig,
                kExitReportedError},
        RunCase{
            "ClearEscapes", {"CLEAR"}, {{"ClearFireWall", nullptr}}, kClear, kExitEscapedFailure},
        RunCase{"ConfigEscapesAndReports",
                {"CONFIG"},
                {{"ClearIGDNAT", nullptr}, {"CfgFireWall", fakes::kErrorDocument}},
                kConfig,
                kExitEscapedFailure},
        RunCase{"ConfigAllEscape",
                {"config"},
                {{"EnableUPNPService", nullptr},
                 {"ClearFireWall", nullptr},
                 {"ClearIGDNAT", nullptr},
                 {"CfgFireWall", nullptr},
                 {"CfgIGDNAT", nullptr}},
                kConfig,
                kExitEscapedFailure},
        RunCase{"NotAMode", {"QUERY", "now"}, {}, {}, kExitSuccess},
        RunCase{"Usage", {"?"}, {}, {}, kExitSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

// CONFIG enables the UPnP framework service for what the file configures; without a file
// that loads there is nothing, and the other operations answer for themselves.
TEST(RunUnattended, ConfigWithoutAConfigurationDoesNotEnableTheService) {
  fakes::CallLog log;
  fakes::FakeOperations operations(log);
  log.FailAlways(
      "CheckConfiguration",
      Failure(error::kNotFound, "Cannot load /app/IPPortConfig.xml: there is no such file"));
  operations.texts["CfgFireWall"] = fakes::kErrorDocument;

  ::testing::internal::CaptureStderr();
  const int status = RunUnattended(Mode::kConfig, operations);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(log.calls(), (Names{"CheckConfiguration", "ClearFireWall", "ClearIGDNAT", "CfgFireWall",
                                "CfgIGDNAT"}));
  EXPECT_EQ(status, kExitReportedError);
  EXPECT_EQ(err,
            "portwright: CONFIG: EnableUPNPService was not run, as there is nothing to configure: "
            "Cannot load /app/IPPortConfig.xml: there is no such file\n");
}

// The modes over the real operations, with the platform in fakes.
class ModesOverOperationsTest : public ::testing::Test, public fakes::FakePlatform {
 protected:
  ModesOverOperationsTest() {
    Write("IPPortConfig.xml",
          "<Quorvel><FwAuthorizedApplication><Line><Name>Tool</Name>"
          "<ProcessImageFileName>%Target%/tool</ProcessImageFileName><Scope>all</Scope></Line>"
          "</FwAuthorizedApplication><FwOpenPort><Line><Name>Web</Name><Port>8080</Port>"
          "<Protocol>tcp</Protocol><Scope>all</Scope></Line></FwOpenPort>"
          "<InternetGatewayDeviceNAT><Line><Name>Web</Name><ExternalPort>8080</ExternalPort>"
          "<Protocol>TCP</Protocol><InternalPort>8080</InternalPort></Line>"
          "</InternetGatewayDeviceNAT></Quorvel>");
    Write("Kessamund.xml", "<Quorvel><Network/></Quorvel>");
    tool_ = (folder_ / "tool").string();
    // %Target%/tool as the operations ask for it, and the file system's own spelling.
    files.files = {{folder_.string() + "/tool", tool_}};
    firewall.state.services = {{1, false}};
    // What an earlier CONFIG left behind.
    firewall.state.applications = {fakes::App("Tool (old)", tool_)};
    firewall.state.ports = {fakes::Port("Web (old)", 8080, 6)};
    nat.state.mappings = {fakes::MappingData{8080, "TCP", 8080, "192.168.1.9", true, "old", ""}};
    // Ours, made before this host's address changed: CONFIG's clear removes it.
    record.content.mappings = {RecordedMapping{8080, "TCP", 8080, "192.168.1.9", "old"}};
  }

  int Run(const char* word) {
    PlatformOperations operations(FirewallIn(folder_.string()), GatewayIn(folder_.string()));
    const char* arguments[] = {word};
    return RunUnattended(SelectMode(ArgumentText(1, arguments)), operations);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::string Status() const {
    std::ifstream in(folder_ / "Kessamund.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TempFolder temp_{"pw-modes"};
  const std::filesystem::path folder_ = temp_.path();
  std::string tool_;
};

TEST_F(ModesOverOperationsTest, ConfigRemovesThenAddsAndRecordsBothFlags) {
  EXPECT_EQ(Run("CONFIG"), kExitSuccess);

  EXPECT_TRUE(firewall.state.services[0].enabled);
  EXPECT_TRUE(firewall.state.firewall_enabled);
  ASSERT_EQ(firewall.state.applications.size(), 1u);
  EXPECT_EQ(firewall.state.applications[0].name, "Tool");
  ASSERT_EQ(firewall.state.ports.size(), 1u);
  EXPECT_EQ(firewall.state.ports[0].name, "Web");
  ASSERT_EQ(nat.state.mappings.size(), 1u);
  EXPECT_EQ(nat.state.mappings[0].internal_client, "192.168.1.10");
  // The program is looked up by its path as configured first; where the file system spells it
  // otherwise (Windows' separators), the firewall holds it under that spelling.
  Names expected{"Service.SetEnabled(true)",
                 "Apps.Remove(" + tool_ + ")",
                 "Ports.Remove(8080,6)",
                 "Mappings.Remove(8080,TCP)",
                 "Apps.Add(Tool)",
                 "Ports.Add(Web)",
                 "Mappings.Add(8080,TCP,8080,192.168.1.10,true,Web)"};
  const std::string configured = folder_.string() + "/tool";
  if (configured != tool_) expected.insert(expected.begin() + 1, "Apps.Remove(" + configured + ")");
  EXPECT_EQ(log.CallsStartingWith(
                {"Service.SetEnabled", "Apps.", "Ports.", "Mappings.Remove", "Mappings.Add"}),
            expected);
  EXPECT_NE(Status().find("<FireWallConfig>Y</FireWallConfig>"), std::string::npos) << Status();
  EXPECT_NE(Status().find("<IGDConfig>Y</IGDConfig>"), std::string::npos) << Status();
}

// CfgIGDNAT finds no gateway and leaves the status file alone: only the firewall's flag is new.
TEST_F(ModesOverOperationsTest, ConfigWithoutAGatewayRecordsOnlyTheFirewall) {
  nat.state.present = false;
  EXPECT_EQ(Run("CONFIG"), kExitReportedError);
  EXPECT_EQ(firewall.state.ports.size(), 1u);
  const std::string status = Status();
  EXPECT_NE(status.find("<FireWallConfig>Y</FireWallConfig>"), std::string::npos) << status;
  for (const char* element : {"IGDConfig", "ExternalIP", "LocalIP"}) {
    EXPECT_EQ(status.find(element), std::string::npos) << element << " in " << status;
  }
  EXPECT_EQ(log.CountOf("Mappings.Add") + log.CountOf("Local.LocalIP"), 0);
}

TEST_F(ModesOverOperationsTest, ClearWithoutAGatewayReportsAnError) {
  nat.state.present = false;
  EXPECT_EQ(Run("clear"), kExitReportedError);
  EXPECT_TRUE(firewall.state.applications.empty()) << "the firewall was still cleared";
}

TEST_F(ModesOverOperationsTest, QueryPausesOnceAndChangesNothing) {
  EXPECT_EQ(Run("Query"), kExitSuccess);
  EXPECT_EQ(pause.sleeps, (std::vector<int>{500}));
  EXPECT_EQ(firewall.state.applications.size(), 1u);
  EXPECT_EQ(Status(), "<Quorvel><Network/></Quorvel>");
}

// With nothing read, nothing is configured: the firewall is not switched on with nothing open.
TEST_F(ModesOverOperationsTest, ConfigWithoutAConfigurationFileChangesNothing) {
  std::filesystem::remove(folder_ / "IPPortConfig.xml");
  const auto firewall_before = firewall.state;
  const auto mappings_before = nat.state.mappings.size();

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("CONFIG"), kExitReportedError);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(firewall.state.services[0].enabled);
  EXPECT_EQ(firewall.state.firewall_enabled, firewall_before.firewall_enabled);
  EXPECT_EQ(firewall.state.applications.size(), 1u);
  EXPECT_EQ(firewall.state.ports.size(), 1u);
  EXPECT_EQ(nat.state.mappings.size(), mappings_before);
  EXPECT_EQ(log.CallsStartingWith({"Service.SetEnabled", "Profile.Set", "Apps.", "Ports.",
                                   "Mappings.Add", "Mappings.Remove"}),
            Names{});
  EXPECT_EQ(Status(), "<Quorvel><Network/></Quorvel>");
  EXPECT_NE(err.find("EnableUPNPService was not run"), std::string::npos) << err;
}

TEST_F(ModesOverOperationsTest, AComponentThatCannotBeMadeEndsWithStatusTwoWithoutACrash) {
  log.FailAlways("Docs.Create", Failure(error::kNotImplemented, "no component"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run("CONFIG"), kExitEscapedFailure);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // No configuration could be read, so the firewall was not switched on.
  EXPECT_FALSE(firewall.state.firewall_enabled);
  EXPECT_NE(err.find("ClearIGDNAT"), std::string::npos) << err;
  EXPECT_NE(err.find("CfgIGDNAT"), std::string::npos) << err;
}

}  // namespace
}  // namespace portwright
