/*
 * Runs CfgFireWall against a fake firewall, file system and document component, and checks the
 * returned document, the fake firewall's state, the status file and the notices. The fixture
 * writes a configuration of two programs and two ports; a test then changes an input or plans a
 * failure in log, which records calls by name and fails a chosen one by its running number. A
 * failure while loading the configuration or checking the rights ends the run before any change; a
 * failure in a later step is passed over and the rest goes on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using Names = std::vector<std::string>;

// Holds elements beside the place of the flag but not the flag itself, so a test can see both that
// FireWallConfig was added and that its neighbours survived. Tests of a refused run compare the
// file with this exact text.
constexpr const char* kStatus =
    "<Quorvel><Network><Other>keep</Other></Network><Owner>ops</Owner></Quorvel>";

class CfgFireWallTest : public OperationTest {
 protected:
  // The lines mix spellings on purpose: All and all must both give scope 0, subnet and LocalSubnet
  // scope 1, TCP protocol 6 and udp protocol 17. A test that needs other lines writes the
  // configuration again over this one.
  void SetUp() override {
    WriteConfig(
        ConfigXml({{"Editor", "%Target%/bin/editor", "All"}, {"Tool", "/usr/bin/tool", "subnet"}},
                  {{"Web", "8080", "TCP", "LocalSubnet"}, {"Discovery", "5353", "udp", "all"}}));
    WriteStatus(kStatus);
    // Maps the path that is looked up to the path that is reported. Both programs exist here, so a
    // run with no planned failure gives no notice about a missing file.
    files.files = {{folder() + "/bin/editor", folder() + "/bin/editor"},
                   {"/usr/bin/tool", "/usr/bin/tool"}};
  }

  // Keeps the order in which the fake holds the entries, so comparing the result checks the order
  // of adding as well as the names.
  Names AppNames() const {
    Names names;
    for (const auto& app : firewall.state.applications) names.push_back(app.name);
    return names;
  }
  Names PortNames() const {
    Names names;
    for (const auto& port : firewall.state.ports) names.push_back(port.name);
    return names;
  }
  // Looks for the element as literal text anywhere in the file; it does not check under which
  // parent it stands.
  bool StatusFlagSet() const {
    return ReadStatus().find("<FireWallConfig>Y</FireWallConfig>") != std::string::npos;
  }
};

TEST_F(CfgFireWallTest, SwitchesOnAddsEveryLineAndSetsTheStatusFlag) {
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));

  EXPECT_TRUE(firewall.state.firewall_enabled);
  // The two switches belong together: with exceptions forbidden, the entries added below would
  // open nothing although the firewall is on.
  EXPECT_FALSE(firewall.state.exceptions_not_allowed);

  ASSERT_EQ(AppNames(), (Names{"Editor", "Tool"}));
  const auto& editor = firewall.state.applications[0];
  // %Target% in the configured path has been replaced by the fixture's folder before the path
  // reached the firewall.
  EXPECT_EQ(editor.path, folder() + "/bin/editor");
  // Scope and remote addresses are set as a pair: 0 goes with "*", and 1 goes with "LocalSubnet".
  EXPECT_EQ(editor.scope, 0);
  EXPECT_EQ(editor.remote_addresses, "*");
  EXPECT_TRUE(editor.enabled);
  EXPECT_EQ(firewall.state.applications[1].path, "/usr/bin/tool");
  EXPECT_EQ(firewall.state.applications[1].scope, 1) << "a local-subnet line stays local";
  EXPECT_EQ(firewall.state.applications[1].remote_addresses, "LocalSubnet");

  ASSERT_EQ(PortNames(), (Names{"Web", "Discovery"}));
  const auto& web = firewall.state.ports[0];
  EXPECT_EQ(web.port, 8080);
  // The configuration names the protocol, the firewall takes its IP protocol number: 6 is TCP, and
  // 17, expected for the second port, is UDP.
  EXPECT_EQ(web.protocol, 6);
  EXPECT_EQ(web.scope, 1) << "a port takes the scope of its own line";
  EXPECT_EQ(web.remote_addresses, "LocalSubnet");
  EXPECT_TRUE(web.enabled);
  EXPECT_EQ(firewall.state.ports[1].protocol, 17);
  EXPECT_EQ(firewall.state.ports[1].scope, 0);

  EXPECT_TRUE(StatusFlagSet());
  // The neighbours of the flag are still there, so the status file is edited in place and not
  // written anew from a template.
  EXPECT_NE(ReadStatus().find("<Other>keep</Other>"), std::string::npos);
  EXPECT_NE(ReadStatus().find("<Owner>ops</Owner>"), std::string::npos);
}

TEST_F(CfgFireWallTest, FillsEachEntryInOrderAndAddsAllApplicationsBeforeAnyPort) {
  CfgFireWall(Firewall());
  // The first LocalPolicy and CurrentProfile pair gets the profile that both loops add to; the two
  // switching steps each fetch the profile again for themselves. Files.Create appears once, after
  // the first program was added, because the file system is made when it is first needed and then
  // reused for Tool. The look-up follows Apps.Add, so it cannot keep an entry from being added.
  const Names expected = {"Firewall.CheckMayChange",
                          "Firewall.CreateManager",
                          "Mgr.LocalPolicy",
                          "Policy.CurrentProfile",
                          "Mgr.LocalPolicy",
                          "Policy.CurrentProfile",
                          "Profile.SetFirewallEnabled(true)",
                          "Mgr.LocalPolicy",
                          "Policy.CurrentProfile",
                          "Profile.SetExceptionsNotAllowed(false)",
                          "Firewall.CreateApplication",
                          "App.SetName(Editor)",
                          "App.SetProcessImageFileName(" + folder() + "/bin/editor)",
                          "App.SetScope(0)",
                          "App.SetRemoteAddresses(*)",
                          "App.SetEnabled(true)",
                          "Profile.AuthorizedApplications",
                          "Apps.Add(Editor)",
                          "Files.Create",
                          "Files.GetFile(" + folder() + "/bin/editor)",
                          "Firewall.CreateApplication",
                          "App.SetName(Tool)",
                          "App.SetProcessImageFileName(/usr/bin/tool)",
                          "App.SetScope(1)",
                          "App.SetRemoteAddresses(LocalSubnet)",
                          "App.SetEnabled(true)",
                          "Profile.AuthorizedApplications",
                          "Apps.Add(Tool)",
                          "Files.GetFile(/usr/bin/tool)",
                          "Firewall.CreateOpenPort",
                          "Port.SetName(Web)",
                          "Port.SetPort(8080)",
                          "Port.SetProtocol(6)",
                          "Port.SetScope(1)",
                          "Port.SetRemoteAddresses(LocalSubnet)",
                          "Port.SetEnabled(true)",
                          "Profile.GloballyOpenPorts",
                          "Ports.Add(Web)",
                          "Firewall.CreateOpenPort",
                          "Port.SetName(Discovery)",
                          "Port.SetPort(5353)",
                          "Port.SetProtocol(17)",
                          "Port.SetScope(0)",
                          "Port.SetRemoteAddresses(*)",
                          "Port.SetEnabled(true)",
                          "Profile.GloballyOpenPorts",
                          "Ports.Add(Discovery)"};
  Names platform;
  for (const std::string& call : log.calls()) {
    // Document calls and calls on a single file object are left out of the comparison. The dot
    // matters: "File." does not match "Files.Create" or "Files.GetFile", which have to stay in the
    // sequence.
    if (!call.starts_with("Docs.") && !call.starts_with("File.")) platform.push_back(call);
  }
  EXPECT_EQ(platform, expected);
  // The status instance is made after both loops.
  const auto& calls = log.calls();
  // If the last port was never added, find gives the end, the count below is 0 and the test fails,
  // so no separate check is needed.
  const auto last_add = std::find(calls.begin(), calls.end(), "Ports.Add(Discovery)");
  EXPECT_EQ(std::count(last_add, calls.end(), "Docs.Create"), 1);
}

TEST_F(CfgFireWallTest, RunningTwiceAddsTheSameEntriesAgain) {
  CfgFireWall(Firewall());
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));
  // Two programs in two runs make four calls, yet the state below still lists two names: the
  // operation does not look for existing entries first, and adding the same one again leaves no
  // duplicate.
  EXPECT_EQ(log.CountOf("Apps.Add"), 4);
  EXPECT_EQ(log.CountOf("Ports.Add"), 4);
  EXPECT_EQ(AppNames(), (Names{"Editor", "Tool"}));
}

TEST_F(CfgFireWallTest, APortTextThatIsNoNumberFailsOnlyItsPortStep) {
  // The text "http" makes the step that sets the port fail, and nothing else. The entry still gets
  // its name and protocol and is added, and the line after it is handled as usual.
  WriteConfig(ConfigXml({}, {{"Named", "http", "tcp", "all"}, {"Web", "8080", "tcp", "all"}}));
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));
  ASSERT_EQ(PortNames(), (Names{"Named", "Web"}));
  EXPECT_EQ(firewall.state.ports[0].port, 0) << "added with the entry's default port";
  EXPECT_EQ(firewall.state.ports[0].protocol, 6);
}

// The command line hears of every step passed over, with the line and why; the document
// stays the success document.
TEST_F(CfgFireWallTest, EveryStepPassedOverIsToldWithItsLineAndWhy) {
  WriteConfig(ConfigXml({{"Relative", "bin/tool", "all"}},
                        {{"Named", "http", "tcp", "all"}, {"Web", "8080", "tcp", "all"}}));
  // Puts the relative path into the fake file system; otherwise its look-up would fail and give a
  // second notice besides the one about the port.
  files.files["bin/tool"] = "bin/tool";
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(context)));
  ASSERT_EQ(notices.lines.size(), 1u) << ::testing::PrintToString(notices.lines);
  const std::string& line = notices.lines[0];
  // The parts are looked for one by one: the operation, the section with the line number counted
  // from 1 and the entry's name, the step, and the reason. The words between them are free to
  // change.
  for (const char* part : {"CfgFireWall: ", "FwOpenPort line 1 \"Named\"", "setting Port",
                           "\"http\" is not a port number"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
}

TEST_F(CfgFireWallTest, StepsOutsideLinesAreToldTooAndNothingWhenAllGoesWell) {
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(context)));
  EXPECT_EQ(notices.lines, std::vector<std::string>{});

  // The numbers count from the start of the log, not from the start of a run. The first run
  // switched on once and added two ports, so call 2 of SetFirewallEnabled and call 4 of Ports.Add
  // are the switching step and the Discovery port of the second run.
  log.FailAt("Profile.SetFirewallEnabled", 2);
  log.FailAt("Ports.Add", 4);
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(context)));
  ASSERT_EQ(notices.lines.size(), 2u) << ::testing::PrintToString(notices.lines);
  // rfind with start 0 can match only at the beginning, so this is a test for a prefix. The reason
  // after the colon is left open.
  EXPECT_EQ(notices.lines[0].rfind("CfgFireWall: passed over switching the firewall on: ", 0), 0u)
      << notices.lines[0];
  EXPECT_NE(
      notices.lines[1].find("FwOpenPort line 2 \"Discovery\": passed over adding the entry: "),
      std::string::npos)
      << notices.lines[1];
}

TEST_F(CfgFireWallTest, EmptySectionsStillSwitchTheFirewallOn) {
  // A configuration that loads but lists nothing is still a configuration: both loops run zero
  // times and the steps around them are carried out. Compare the tests below in which the file
  // cannot be loaded, where the firewall has to stay off.
  WriteConfig(ConfigXml({}, {}));
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));
  EXPECT_TRUE(firewall.state.firewall_enabled);
  EXPECT_FALSE(firewall.state.exceptions_not_allowed);
  EXPECT_EQ(log.CountOf("Firewall.CreateApplication") + log.CountOf("Firewall.CreateOpenPort"), 0);
  EXPECT_TRUE(StatusFlagSet());
}

TEST_F(CfgFireWallTest, AFileWithoutTheSectionElementsStillSwitchesTheFirewallOn) {
  // One file has a bare root, the other only the section of the gateway operation. A section that
  // is absent counts as a section without lines, and gives no notice.
  for (const char* config : {"<Quorvel/>", "<Quorvel><InternetGatewayDeviceNAT/></Quorvel>"}) {
    SCOPED_TRACE(config);
    WriteConfig(config);
    fakes::RecordedNotices notices;
    auto context = Firewall();
    context.notices = &notices;
    EXPECT_TRUE(IsSuccessDocument(CfgFireWall(context)));
    EXPECT_TRUE(firewall.state.firewall_enabled);
    EXPECT_FALSE(firewall.state.exceptions_not_allowed);
    EXPECT_EQ(log.CountOf("Firewall.CreateApplication") + log.CountOf("Firewall.CreateOpenPort"),
              0);
    EXPECT_TRUE(StatusFlagSet());
    EXPECT_EQ(notices.lines, std::vector<std::string>{});
  }
}

TEST_F(CfgFireWallTest, NoStatusFileIsCreated) {
  std::filesystem::remove(StatusPath());
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));
  EXPECT_EQ(ReadStatus(), "<none>");
}

TEST_F(CfgFireWallTest, AStatusFileThatDoesNotLoadIsLeftAlone) {
  // The text breaks off with two elements open, so it cannot be parsed. It must come through
  // unchanged, because writing a fresh document over it would lose what the file still holds.
  WriteStatus("<Quorvel><Network>");
  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));
  EXPECT_EQ(ReadStatus(), "<Quorvel><Network>");
}

// The flag is a step like any other: passed over, and told.
TEST_F(CfgFireWallTest, AStatusFileThatCannotBeWrittenIsToldAsAPassedOverStep) {
  const fakes::ReadOnlyFolderFiles read_only;
  // Set after SetUp has written both files. Loading the configuration must still work through this
  // object, so the write at the end is the one step that fails.
  documents.files = &read_only;
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;

  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(context)));

  EXPECT_EQ(ReadStatus(), kStatus);
  // Comparing the whole list shows that the failed write gave exactly one notice and that no
  // earlier step was passed over.
  EXPECT_EQ(notices.lines,
            Names{"CfgFireWall: passed over updating the status file: Cannot write " +
                  StatusPath() + " (temporary file in its folder): Permission denied"});
}

// Each failing step is passed over; the rest of the operation goes on.
struct BestEffortCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and made of
  // letters and digits, as GoogleTest demands.
  const char* name;
  std::vector<std::pair<std::string, int>> failures;  // member, k (0: every call)
  // Stands for both switches: the test expects the firewall on and exceptions allowed, or neither.
  bool firewall_switched_on;
  Names apps;
  Names ports;
  // Whether the flag was written. It does not depend on the firewall steps: the flag is set even
  // when no manager could be made.
  bool status_flag;
};

// Adds the parameter to the existing fixture, so each case starts from the same two programs and
// two ports.
class CfgFireWallBestEffortTest : public CfgFireWallTest,
                                  public ::testing::WithParamInterface<BestEffortCase> {};

TEST_P(CfgFireWallBestEffortTest, GoesOnAfterTheFailingStep) {
  const BestEffortCase& c = GetParam();
  for (const auto& [member, k] : c.failures) {
    if (k == 0)
      log.FailAlways(member);
    else
      log.FailAt(member, k);
  }

  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(Firewall())));

  EXPECT_EQ(firewall.state.firewall_enabled, c.firewall_switched_on);
  // The fake starts with the firewall off and exceptions forbidden, so a run that reaches neither
  // switch leaves this side false as well.
  EXPECT_EQ(!firewall.state.exceptions_not_allowed, c.firewall_switched_on);
  EXPECT_EQ(AppNames(), c.apps);
  EXPECT_EQ(PortNames(), c.ports);
  EXPECT_EQ(StatusFlagSet(), c.status_flag);
}

// What a case expects when its failure costs no entry, in the order of the configuration lines.
const Names kAllApps = {"Editor", "Tool"};
const Names kAllPorts = {"Web", "Discovery"};

// In NoHeldProfile the first LocalPolicy call fails, so there is no profile to add entries to, but
// the switching steps fetch their own and succeed. In NameRefused the entry is added all the same,
// with an empty name. In StatusInstanceNotMade the first Docs.Create serves the configuration and
// the second the status file, so the flag alone is missing. ProgramLookUpFails loses nothing,
// because the look-up comes after the adding.
INSTANTIATE_TEST_SUITE_P(
    EachStep, CfgFireWallBestEffortTest,
    ::testing::Values(
        BestEffortCase{"NoManager", {{"Firewall.CreateManager", 0}}, false, {}, {}, true},
        BestEffortCase{"NoHeldProfile", {{"Mgr.LocalPolicy", 1}}, true, {}, {}, true},
        BestEffortCase{"SwitchingOnRefused",
                       {{"Profile.SetFirewallEnabled", 0}, {"Profile.SetExceptionsNotAllowed", 0}},
                       false,
                       kAllApps,
                       kAllPorts,
                       true},
        BestEffortCase{"FirstApplicationNotMade",
                       {{"Firewall.CreateApplication", 1}},
                       true,
                       {"Tool"},
                       kAllPorts,
                       true},
        BestEffortCase{"NameRefused", {{"App.SetName", 1}}, true, {"", "Tool"}, kAllPorts, true},
        BestEffortCase{"ScopeRefused",
                       {{"App.SetScope", 0}, {"Port.SetScope", 0}},
                       true,
                       kAllApps,
                       kAllPorts,
                       true},
        BestEffortCase{"EnabledRefused",
                       {{"App.SetEnabled", 2}, {"Port.SetEnabled", 1}},
                       true,
                       kAllApps,
                       kAllPorts,
                       true},
        BestEffortCase{
            "FirstApplicationRefused", {{"Apps.Add", 1}}, true, {"Tool"}, kAllPorts, true},
        BestEffortCase{"ApplicationListMissing",
                       {{"Profile.AuthorizedApplications", 0}},
                       true,
                       {},
                       kAllPorts,
                       true},
        BestEffortCase{"NoPortEntries", {{"Firewall.CreateOpenPort", 0}}, true, kAllApps, {}, true},
        BestEffortCase{"SecondPortRefused", {{"Ports.Add", 2}}, true, kAllApps, {"Web"}, true},
        BestEffortCase{
            "ProtocolRefused", {{"Port.SetProtocol", 1}}, true, kAllApps, kAllPorts, true},
        BestEffortCase{
            "StatusInstanceNotMade", {{"Docs.Create", 2}}, true, kAllApps, kAllPorts, false},
        BestEffortCase{
            "ProgramLookUpFails", {{"Files.GetFile", 0}}, true, kAllApps, kAllPorts, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CfgFireWallTest, AComponentThatCannotBeMadeGivesTheEmptyTextAndChangesNothing) {
  // Without a document component neither the configuration can be read nor a failure document
  // built, so the empty text is the one answer left.
  log.FailAlways("Docs.Create");
  EXPECT_EQ(CfgFireWall(Firewall()), "");
  EXPECT_FALSE(firewall.state.firewall_enabled) << "no file was read, so nothing is configured";
  EXPECT_TRUE(firewall.state.exceptions_not_allowed);
  EXPECT_TRUE(firewall.state.applications.empty());
  // Even the check of the rights is absent from the calls: the configuration is loaded before the
  // firewall is touched in any way.
  EXPECT_EQ(log.CallsStartingWith({"Firewall.", "Profile."}), Names{});
  EXPECT_EQ(ReadStatus(), kStatus);
}

// Switching the firewall on with nothing opened would shut the host, SSH included, and a
// success document would say that it was configured.
TEST_F(CfgFireWallTest, AConfigurationThatCannotBeLoadedChangesNothingAndSaysWhy) {
  struct Case {
    const char* name;
    // Brings about the one fault of the case. It runs after the reset in the loop, so it may
    // remove or overwrite files and plan failures.
    std::function<void()> arrange;
    std::int32_t number;
    std::string description;
  };
  // For the malformed file the column is the length of the text: 9 characters of <Quorvel> and 12
  // of <FwOpenPort> make 21. In the last case only the first Docs.Create fails, so the failure
  // document can still be built with a later instance; the number and text are those the fake
  // gives when a plan names no Failure.
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove(ConfigPath()); }, error::kNotFound,
       "Cannot load " + ConfigPath() + ": there is no such file"},
      {"malformed", [&] { WriteConfig("<Quorvel><FwOpenPort>"); }, error::kInvalidData,
       "Cannot load " + ConfigPath() +
           ": not well-formed XML, line 1, column 21: Start-end tags mismatch"},
      // Every path the operations read starts at /Quorvel: it would read as a file that lists
      // nothing, and the firewall would be switched on with nothing opened.
      {"another root",
       [&] {
         WriteConfig(
             "<Configuration><FwOpenPort><Line><Name>Web</Name><Port>80</Port>"
             "<Protocol>TCP</Protocol><Scope>All</Scope></Line></FwOpenPort></Configuration>");
       },
       error::kInvalidData,
       "Cannot load " + ConfigPath() +
           ": not a configuration file: its root element is <Configuration>, not <Quorvel>"},
      {"no component for it", [&] { log.FailAt("Docs.Create", 1); }, error::kUnspecified,
       "planned failure of Docs.Create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes both files again, since the case before may have removed or spoilt the configuration.
    // Plans and calls are cleared too, so that call 1 of Docs.Create means the first one of this
    // case. The firewall's state needs no reset, because no case may change it.
    SetUp();
    log.ClearPlans();
    log.ClearCalls();
    c.arrange();
    fakes::RecordedNotices notices;
    auto context = Firewall();
    context.notices = &notices;

    const std::string result = CfgFireWall(context);

    EXPECT_TRUE(IsFailureDocument(result, c.number, c.description)) << result;
    EXPECT_FALSE(firewall.state.firewall_enabled);
    EXPECT_TRUE(firewall.state.exceptions_not_allowed);
    EXPECT_TRUE(firewall.state.applications.empty());
    EXPECT_EQ(log.CallsStartingWith({"Firewall.", "Profile.", "Mgr."}), Names{});
    EXPECT_EQ(ReadStatus(), kStatus) << "the status file is not touched";
    EXPECT_EQ(notices.lines, Names{}) << "the document says it all";
  }
}

// Every step would be passed over and the answer would be "OK"; the rights are looked at once,
// before the first change.
TEST_F(CfgFireWallTest, WithoutTheRightsNothingChangesAndTheFailureSaysWhatToDo) {
  const Failure denied(error::kAccessDenied,
                       "access denied: changing the firewall needs CAP_NET_ADMIN; run Portwright "
                       "as root");
  // The given Failure takes the place of the fake's standard one, so the test can check that
  // number and description reach the document unaltered.
  log.FailAlways("Firewall.CheckMayChange", denied);

  const std::string result = CfgFireWall(Firewall());

  EXPECT_TRUE(IsFailureDocument(result, denied.number(), denied.description()));
  EXPECT_FALSE(firewall.state.firewall_enabled);
  // The check of the rights is the one firewall call made; not even the manager is created after
  // it fails.
  EXPECT_EQ(log.CallsStartingWith({"Firewall.", "Profile.", "Mgr."}),
            Names{"Firewall.CheckMayChange"});
  EXPECT_EQ(ReadStatus(), kStatus);
}

// The firewall takes a path whose file does not exist; most likely the file names it wrongly.
TEST_F(CfgFireWallTest, AProgramFileThatDoesNotExistIsAuthorizedAndTold) {
  // Adding Tool succeeds and the look-up after it fails, so the entry stays and the missing file
  // leads to a notice, which ends with the file system's own words.
  files.files.erase("/usr/bin/tool");
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;

  EXPECT_TRUE(IsSuccessDocument(CfgFireWall(context)));

  EXPECT_EQ(AppNames(), (Names{"Editor", "Tool"}));
  EXPECT_EQ(notices.lines,
            Names{"CfgFireWall: FwAuthorizedApplication line 2 \"Tool\": authorized the program "
                  "/usr/bin/tool, whose file does not exist (check ProcessImageFileName): fake "
                  "file system: no file /usr/bin/tool"});
}

}  // namespace
}  // namespace portwright::testing
