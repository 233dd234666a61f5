/*
 * Runs RunPlan over fake firewall, gateway, record and pinhole layers and checks its exit status,
 * the XML it prints and that the host stays as it was. The fixture writes a configuration and a
 * status file into a folder; Run hands the fakes to RunPlan and parses the output into change and
 * failure records; Writes filters the shared call log for calls that would alter the host. A test
 * sets the state of the fakes first, then calls Run, then compares record strings, so the order
 * and spelling of fields count. Command line parsing is checked last, without the fixture.
 */
#include "app/cli/plan/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "core/exit_status.h"
#include "core/failure.h"
#include "fakes/fake_pinholes.h"
#include "operations/operation_fixture.h"

namespace portwright::testing {
namespace {

using Names = std::vector<std::string>;

// Status file of a host not yet configured: the firewall flag is N and the gateway's elements are
// absent, so a full plan has to set four values. The tests also compare the file with this text to
// show that it was not rewritten.
constexpr const char* kStatus =
    "<Quorvel><Owner>ops</Owner><Network><FireWallConfig>N</FireWallConfig></Network></Quorvel>";
constexpr std::int32_t kConflict = -2147220618;  // UPnP 718 as the gateway client reports it

// One record of a plan, its fields joined as "Field=value" in document order.
std::string Record(const pugi::xml_node& line) {
  std::string text;
  for (const pugi::xml_node& field : line.children()) {
    if (!text.empty()) text += ' ';
    // pugixml gives an empty string for an element without text, so an empty name appears as
    // "Name=" followed directly by the blank before the next field, as in "Name= Port=abc".
    text += std::string(field.name()) + "=" + field.text().get();
  }
  return text;
}

// Binary mode keeps line breaks as they are on disk, so two results are equal only if the bytes
// are. A file that cannot be opened gives an empty string, not an error.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one run left behind. The status starts at -1, a value that no test expects, and both lists
// stay empty when the output could not be parsed, so an empty list proves little without a look at
// status or text.
struct Plan {
  int status = -1;
  std::string text, errors;
  Names changes, failures;
};

// Starts each test on a fresh host: the configuration lists one program, two ports and one
// mapping, and neither the firewall nor the gateway is given any of them here. Tests that need a
// host already in step call Configure as well.
class PlanTest : public OperationTest {
 protected:
  void SetUp() override {
    firewall.state.exceptions_not_allowed = false;
    // Three services, all off. The plan is expected to switch on the one of type 1 and to leave
    // the other two alone.
    firewall.state.services = {{0, false}, {1, false}, {2, false}};
    nat.state.external_ip = "203.0.113.7";
    probes.external_address = [] { return std::string("203.0.113.7"); };
    // The fake file system has to know the program under its full path, which is what
    // "%Target%/bin/editor" becomes in the expected records.
    files.files[folder() + "/bin/editor"] = folder() + "/bin/editor";
    // Programs, open ports and mappings, in that order. In the expected records the scope "All"
    // becomes 0 and "subnet" becomes 1, while TCP becomes protocol 6 and udp 17, whatever the case
    // of the letters.
    WriteConfig(ConfigXml({{"Editor", "%Target%/bin/editor", "All"}},
                          {{"Web", "8080", "TCP", "all"}, {"Chat", "5353", "udp", "subnet"}},
                          {{"Web", "8080", "TCP", "80"}}));
    WriteStatus(kStatus);
  }

  // The state of the host as configured by the file above.
  void Configure() {
    // Each value from here on has to agree with what SetUp wrote to the configuration; one that
    // differs would turn up as a change in the tests that expect none.
    firewall.state.firewall_enabled = true;
    firewall.state.services[1].enabled = true;
    auto editor = fakes::App("Editor", folder() + "/bin/editor");
    editor.enabled = true;
    firewall.state.applications = {editor};
    auto web = fakes::Port("Web", 8080, 6), chat = fakes::Port("Chat", 5353, 17);
    web.enabled = chat.enabled = true;
    // Both scope fields are set together, for this is the form that "subnet" in the configuration
    // is compared with.
    chat.scope = 1;
    chat.remote_addresses = "LocalSubnet";
    firewall.state.ports = {web, chat};
    nat.state.mappings = {{8080, "TCP", 80, "192.168.1.10", true, "Web", "203.0.113.7"}};
    // The record needs the mapping as well as the gateway. Without it, a plan of config would list
    // a RecordAdded, and clear would not take the mapping for one of Portwright's own.
    record.content.mappings = {{8080, "TCP", 80, "192.168.1.10", "Web"}};
    WriteStatus(
        "<Quorvel><Owner>ops</Owner><Network><FireWallConfig>Y</FireWallConfig>"
        "<IGDConfig>Y</IGDConfig><ExternalIP>203.0.113.7</ExternalIP>"
        "<LocalIP>192.168.1.10</LocalIP></Network></Quorvel>");
  }

  // Builds a new platform for each call, so nothing planned in one run carries over to the next;
  // only the fakes and the files in the folder link them. A test may therefore change a fake
  // between two runs and compare the plans.
  Plan Run(const std::string& command, const std::string& configuration_file = {}) {
    PlanPlatform platform{HostDocumentFiles(),
                          firewall,
                          files,
                          nat,
                          local,
                          pause,
                          probes,
                          folder(),
                          record,
                          pinholes,
                          [] { return std::int64_t{1700000000}; },
                          pinhole_lease,
                          configuration_file};
    std::ostringstream out, err;
    Plan plan;
    plan.status = RunPlan(command, platform, out, err);
    plan.text = out.str();
    plan.errors = err.str();
    pugi::xml_document doc;
    // A refused command prints nothing, and empty text does not load as a document; the lists then
    // stay empty and the test judges by status and errors.
    if (doc.load_string(plan.text.c_str())) {
      const pugi::xml_node root = doc.document_element();
      // A missing Changes or Failures element gives a null node in pugixml, which has no children,
      // so the loops need no check of their own.
      for (const auto& line : root.child("Changes").children("Line")) {
        plan.changes.push_back(Record(line));
      }
      for (const auto& line : root.child("Failures").children("Line")) {
        plan.failures.push_back(Record(line));
      }
    }
    return plan;
  }

  // Every member of the fakes that changes the firewall or the gateway (setters of new
  // entries only fill a value that nothing holds yet).
  Names Writes() const {
    // The strings are prefixes of logged calls: "Profile.Set" covers every setter of the profile.
    // A new fake method that alters the host has to be added here, or the tests that expect no
    // writes would not notice it.
    return log.CallsStartingWith({"Profile.Set", "Service.SetEnabled", "Apps.Add", "Apps.Remove",
                                  "Ports.Add", "Ports.Remove", "Mappings.Add", "Mappings.Remove",
                                  "Record.Write", "Pinholes.Add", "Pinholes.Update",
                                  "Pinholes.Delete"});
  }

  // Sorted, because a directory iterator promises no order and two listings are compared element
  // by element. It holds names only, so a file whose contents changed is not noticed here.
  Names FolderListing() const {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Tests replace single functions of it before Run: SetUp gives the external address, and the
  // test on missing privilege makes the firewall check throw.
  PlanProbes probes;
  fakes::FakePinholeGateway pinholes{log};
  // Read anew at each Run, so a test can set it first; it shows up as LeaseTime in the pinhole
  // records.
  std::int32_t pinhole_lease = 3600;
};

// Shared by clear and clear-gateway, which both drop the mapping's entry from the record along
// with the mapping itself.
const std::string kRecordRemoved =
    "Change=RecordRemoved Section=gateway.xml Entry=Mapping Name=Web ExternalPort=8080 "
    "Protocol=TCP InternalClient=192.168.1.10 InternalPort=80";

// Ends just before the program path, because the folder is known only while a test runs; the test
// appends the path and the remaining fields.
const std::string kProgramAdded =
    "Change=ProgramAdded Section=FwAuthorizedApplication LineIndex=0 Name=Editor "
    "ProcessImageFileName=";

TEST_F(PlanTest, FreshHostConfigListsEveryChangeAndChangesNothing) {
  // A copy, not a reference, so that the later comparison is with the state before the run.
  const auto firewall_before = firewall.state;
  const auto listing = FolderListing();

  const Plan plan = Run("config");

  EXPECT_EQ(plan.status, 0) << plan.text << plan.errors;
  // The whole list is compared, so its order is fixed too: the firewall's switch, service,
  // programs and ports, then the mapping, the status values and last the record. The second
  // mention of a port, under InternetGatewayDeviceNAT, is a forwarding entry and not a second
  // opening of the firewall.
  EXPECT_EQ(plan.changes,
            (Names{"Change=FirewallSwitchedOn", "Change=ServiceEnabled Name=UPnP framework Type=1",
                   kProgramAdded + folder() + "/bin/editor Scope=0 Enabled=Y",
                   "Change=PortAdded Section=FwOpenPort LineIndex=0 Name=Web Port=8080 "
                   "Protocol=6 Scope=0 Enabled=Y",
                   "Change=PortAdded Section=FwOpenPort LineIndex=1 Name=Chat Port=5353 "
                   "Protocol=17 Scope=1 Enabled=Y",
                   "Change=MappingAdded Section=InternetGatewayDeviceNAT LineIndex=0 Name=Web "
                   "ExternalPort=8080 Protocol=TCP InternalClient=192.168.1.10 InternalPort=80 "
                   "Enabled=Y",
                   // CfgIGDNAT loads the status file that CfgFireWall would have written.
                   "Change=StatusValueSet Section=Kessamund.xml Element=Network/FireWallConfig "
                   "Value=Y",
                   "Change=StatusValueSet Section=Kessamund.xml Element=Network/IGDConfig Value=Y",
                   "Change=StatusValueSet Section=Kessamund.xml Element=Network/ExternalIP "
                   "Value=203.0.113.7",
                   "Change=StatusValueSet Section=Kessamund.xml Element=Network/LocalIP "
                   "Value=192.168.1.10",
                   "Change=RecordAdded Section=gateway.xml Entry=Mapping Name=Web "
                   "ExternalPort=8080 Protocol=TCP InternalClient=192.168.1.10 InternalPort=80"}));
  EXPECT_EQ(plan.failures, Names{});
  // The RecordAdded above is only a prediction; the record itself must still be empty.
  EXPECT_TRUE(record.content.mappings.empty());

  EXPECT_EQ(Writes(), Names{});
  EXPECT_EQ(firewall.state.firewall_enabled, firewall_before.firewall_enabled);
  EXPECT_TRUE(firewall.state.applications.empty());
  EXPECT_TRUE(firewall.state.ports.empty());
  EXPECT_TRUE(nat.state.mappings.empty());
  EXPECT_EQ(ReadStatus(), kStatus);
  EXPECT_EQ(FolderListing(), listing) << "no file, temporary or otherwise, is left";
}

// The config command clears what the file lists and then adds it again. The plan shows the net
// difference between before and after, so entries that come back with the same values must not
// appear as removed and added.
TEST_F(PlanTest, ConfigOnAConfiguredHostIsNoChange) {
  Configure();
  const std::string status = ReadStatus();

  const Plan plan = Run("config");

  EXPECT_EQ(plan.status, 0) << plan.text;
  EXPECT_EQ(plan.changes, Names{}) << "cleared and added again is unchanged: " << plan.text;
  EXPECT_EQ(plan.failures, Names{});
  EXPECT_EQ(Writes(), Names{});
  EXPECT_EQ(firewall.state.ports.size(), 2u);
  EXPECT_EQ(nat.state.mappings.size(), 1u);
  EXPECT_EQ(ReadStatus(), status);
}

TEST_F(PlanTest, EachCommandPlansOnlyWhatItChanges) {
  struct Case {
    std::string command;
    Names changes;
  };
  // On a host already in step only the clearing commands have something to do. Neither of them
  // lists a status value, so the status file is expected to stay as it is when entries are
  // cleared.
  const Case cases[] = {
      {"clear",
       {"Change=ProgramRemoved Section=FwAuthorizedApplication LineIndex=0 Name=Editor "
        "ProcessImageFileName=" +
            folder() + "/bin/editor Scope=0 Enabled=Y",
        "Change=PortRemoved Section=FwOpenPort LineIndex=0 Name=Web Port=8080 Protocol=6 "
        "Scope=0 Enabled=Y",
        "Change=PortRemoved Section=FwOpenPort LineIndex=1 Name=Chat Port=5353 Protocol=17 "
        "Scope=1 Enabled=Y",
        "Change=MappingRemoved Section=InternetGatewayDeviceNAT LineIndex=0 Name=Web "
        "ExternalPort=8080 Protocol=TCP InternalClient=192.168.1.10 InternalPort=80 Enabled=Y",
        kRecordRemoved}},
      {"clear-gateway",
       {"Change=MappingRemoved Section=InternetGatewayDeviceNAT LineIndex=0 Name=Web "
        "ExternalPort=8080 Protocol=TCP InternalClient=192.168.1.10 InternalPort=80 "
        "Enabled=Y",
        kRecordRemoved}},
      {"enable-upnp", {}},
      {"config-firewall", {}},
      {"config-gateway", {}},
  };
  for (const Case& c : cases) {
    // Empties the log for each command, so that a write found below belongs to the command named
    // in the message. Configure then puts the same host state back.
    log.ClearCalls();
    Configure();
    const Plan plan = Run(c.command);
    EXPECT_EQ(plan.status, 0) << c.command << ": " << plan.text;
    EXPECT_EQ(plan.changes, c.changes) << c.command;
    EXPECT_EQ(Writes(), Names{}) << c.command;
  }
}

TEST_F(PlanTest, ChangedFileShowsTheDifferenceOnly) {
  Configure();
  // Compared with the host, Editor goes from scope 0 to 1, Web stays as it was, Chat is gone from
  // the list, Voice is new, and the mapping's internal port goes from 80 to 8081.
  WriteConfig(ConfigXml({{"Editor", "%Target%/bin/editor", "subnet"}},
                        {{"Web", "8080", "TCP", "all"}, {"Voice", "5060", "udp", "all"}},
                        {{"Web", "8080", "TCP", "8081"}}));

  const Plan plan = Run("config");

  EXPECT_EQ(plan.status, 0) << plan.text;
  // An entry that is cleared and added with other values becomes one "Changed" record, holding the
  // new values. Web's open port is equal on both sides and is left out. LineIndex is the position
  // in the file's own list, from 0, so Voice has 1.
  EXPECT_EQ(plan.changes,
            (Names{"Change=ProgramChanged Section=FwAuthorizedApplication LineIndex=0 Name=Editor "
                   "ProcessImageFileName=" +
                       folder() + "/bin/editor Scope=1 Enabled=Y",
                   // Chat is no longer listed, so nothing clears it.
                   "Change=PortAdded Section=FwOpenPort LineIndex=1 Name=Voice Port=5060 "
                   "Protocol=17 Scope=0 Enabled=Y",
                   "Change=MappingChanged Section=InternetGatewayDeviceNAT LineIndex=0 Name=Web "
                   "ExternalPort=8080 Protocol=TCP InternalClient=192.168.1.10 InternalPort=8081 "
                   "Enabled=Y",
                   "Change=RecordChanged Section=gateway.xml Entry=Mapping Name=Web "
                   "ExternalPort=8080 Protocol=TCP InternalClient=192.168.1.10 "
                   "InternalPort=8081"}));
  EXPECT_EQ(Writes(), Names{});
}

// plan --config FILE: a configuration not yet in place is planned against the host as it is,
// and the folder's own file is neither read for it nor written.
TEST_F(PlanTest, AnotherConfigurationFileIsPlannedInPlaceOfTheFolders) {
  Configure();
  const std::string in_place = Contents(ConfigPath());
  const std::string elsewhere = folder() + "/next.xml";
  // The same as the folder's configuration with Voice added as the third port, so the plan has
  // exactly one change, at LineIndex 2.
  WriteFile(elsewhere, ConfigXml({{"Editor", "%Target%/bin/editor", "All"}},
                                 {{"Web", "8080", "TCP", "all"},
                                  {"Chat", "5353", "udp", "subnet"},
                                  {"Voice", "5060", "udp", "all"}},
                                 {{"Web", "8080", "TCP", "80"}}));

  const Plan next = Run("config", elsewhere);
  EXPECT_EQ(next.status, 0) << next.text << next.errors;
  EXPECT_EQ(next.changes, (Names{"Change=PortAdded Section=FwOpenPort LineIndex=2 Name=Voice "
                                 "Port=5060 Protocol=17 Scope=0 Enabled=Y"}));
  EXPECT_EQ(Run("config").changes, Names{}) << "the folder's file is what is in place";
  // Naming the folder's own file outright has to give the same plan as naming none.
  EXPECT_EQ(Run("config", ConfigPath()).changes, Names{});
  EXPECT_EQ(Contents(ConfigPath()), in_place);
  EXPECT_EQ(Writes(), Names{});

  // What is wrong is told of the file that was read.
  WriteFile(elsewhere,
            "<Quorvel><FwOpenPort><Line><Name>Web</Name><Port>8080</Port>"
            "</Line></FwOpenPort></Quorvel>");
  const Plan findings = Run("config", elsewhere);
  // The whole document stands on one line of text, hence the 1 after the path. The path must be
  // that of the file passed in, and the folder's own path must not appear at all.
  EXPECT_NE(findings.errors.find("portwright-cli: " + elsewhere + ":1:"), std::string::npos)
      << findings.errors;
  EXPECT_EQ(findings.errors.find(ConfigPath()), std::string::npos) << findings.errors;

  const std::string missing = folder() + "/missing.xml";
  const Plan none = Run("config", missing);
  // Status 2 means that no plan was made, as against 1, where a plan was made and predicts a
  // failure.
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.errors.find("Cannot load " + missing + ": there is no such file"),
            std::string::npos)
      << none.errors;
}

TEST_F(PlanTest, MappingHeldByAnotherHost) {
  // The same external port and protocol as the configured mapping, but for another internal
  // client. The record holds nothing about it, which is how the plan can tell that it is not
  // Portwright's.
  nat.state.mappings = {{8080, "TCP", 80, "192.168.1.99", true, "Theirs", "203.0.113.7"}};

  const Plan alone = Run("config-gateway");
  EXPECT_EQ(alone.status, 1) << alone.text;
  ASSERT_EQ(alone.failures.size(), 1u) << alone.text;
  // Only the start of the record is compared, since a description follows the error number.
  EXPECT_EQ(alone.failures[0].find("Operation=CfgIGDNAT Section=InternetGatewayDeviceNAT "
                                   "LineIndex=0 Name=Web ExternalPort=8080 Protocol=TCP "
                                   "InternalClient=192.168.1.10 InternalPort=80 Error=" +
                                   std::to_string(kConflict)),
            0u)
      << alone.failures[0];
  EXPECT_EQ(alone.changes, Names{}) << "a refused mapping sets no status value either";

  // CONFIG's clear removes only what Portwright made and recorded: the other host's mapping
  // stays, and the line is refused as when configured alone.
  const Plan config = Run("config");
  ASSERT_EQ(config.failures.size(), 1u) << config.text;
  EXPECT_EQ(config.failures[0].find("Operation=CfgIGDNAT Section=InternetGatewayDeviceNAT "
                                    "LineIndex=0"),
            0u)
      << config.failures[0];
  // The search for "Mapping" also catches a record entry, which carries "Entry=Mapping". So this
  // rules out a removal, an addition and a RecordAdded for the refused line alike.
  EXPECT_EQ(
      std::count_if(config.changes.begin(), config.changes.end(),
                    [](const std::string& c) { return c.find("Mapping") != std::string::npos; }),
      0)
      << config.text;
  EXPECT_EQ(Writes(), Names{});
  EXPECT_EQ(nat.state.mappings[0].internal_client, "192.168.1.99");
}

// The real run reads a port with blanks, tabs or line breaks around it as the number; the plan
// must read it so too, or it predicts a failure that the run does not meet.
TEST_F(PlanTest, APortWrittenWithBlanksIsPlannedAsTheRealRunClearsIt) {
  Configure();
  WriteConfig(
      ConfigXml({}, {{"Web", " 8080 ", "TCP", "all"}, {"Chat", "\n\t5353\n", "udp", "all"}}));

  const Plan plan = Run("clear-firewall");

  EXPECT_EQ(plan.status, 0) << plan.text;
  EXPECT_EQ(plan.failures, Names{}) << plan.text;
  // A removal is described by the entry that the host holds, not by the line in the file: Chat has
  // Scope=1 here although the file now says "all". Port and protocol pick out the entry, so the
  // changed scope does not keep it from being cleared.
  EXPECT_EQ(plan.changes,
            (Names{"Change=PortRemoved Section=FwOpenPort LineIndex=0 Name=Web Port=8080 "
                   "Protocol=6 Scope=0 Enabled=Y",
                   "Change=PortRemoved Section=FwOpenPort LineIndex=1 Name=Chat Port=5353 "
                   "Protocol=17 Scope=1 Enabled=Y"}));
  EXPECT_EQ(firewall.state.ports.size(), 2u) << "the plan changes nothing";

  // The real run over the same host removes the same two entries, and passes nothing over.
  const std::string result = ClearFireWall(Firewall());
  EXPECT_TRUE(IsSuccessDocument(result));
  EXPECT_TRUE(firewall.state.ports.empty());
}

TEST_F(PlanTest, FailuresKnownBeforehandArePredicted) {
  // 70000 is above 65535, and it is used both for an open port and for a mapping, so the
  // firewall's and the gateway's operations each meet it.
  WriteConfig(ConfigXml({}, {{"Big", "70000", "TCP", "all"}}, {{"Big", "70000", "TCP", "80"}}));

  const Plan plan = Run("config");

  EXPECT_EQ(plan.status, 1);
  Names operations;
  for (const auto& failure : plan.failures) {
    // Keeps the text up to the first blank, which is the Operation field, the first of each
    // record.
    operations.push_back(failure.substr(0, failure.find(' ')));
    // Matches both kinds of record, because "ExternalPort=70000" contains "Port=70000" as well.
    EXPECT_NE(failure.find("Port=70000"), std::string::npos) << failure;
  }
  // ClearIGDNAT refuses the removal before sending, CfgIGDNAT the mapping; CfgFireWall passes
  // over the entry whose port was refused.
  EXPECT_EQ(operations, (Names{"Operation=ClearFireWall", "Operation=ClearIGDNAT",
                               "Operation=CfgFireWall", "Operation=CfgIGDNAT"}))
      << plan.text;
}

TEST_F(PlanTest, ARecordThatCannotBeWrittenIsPredicted) {
  // The plan asks the record beforehand whether it may be changed. A refusal stops the operation
  // before the mapping, so neither a mapping nor a status value may be planned after it.
  log.FailAlways("Record.CheckChange", Failure(error::kAccessDenied, "the record is read-only"));
  const Plan plan = Run("config-gateway");
  EXPECT_EQ(plan.status, 1);
  // There is no Section or LineIndex here, because the failure concerns the operation as a whole
  // and not one line of the file.
  EXPECT_EQ(plan.failures,
            (Names{"Operation=CfgIGDNAT Error=" + std::to_string(error::kAccessDenied) +
                   " Description=the record is read-only"}));
  EXPECT_EQ(plan.changes, Names{}) << "nothing would be added";
}

TEST_F(PlanTest, NoGatewayIsPredicted) {
  nat.state.present = false;
  const Plan plan = Run("config-gateway");
  EXPECT_EQ(plan.status, 1);
  // The error number is 0 here and the run still counts as failed with status 1, so the number
  // alone does not tell whether something went wrong.
  EXPECT_EQ(plan.failures, (Names{"Operation=CfgIGDNAT Error=0 Description=No IGD Found!"}));
}

// The real run looks at the rights once, before its first change, and answers with the
// failure document; the plan predicts that very failure, once for each operation.
TEST_F(PlanTest, NoPrivilegeIsPredictedOnceForEachFirewallOperationAndNothingChanges) {
  probes.firewall_change = [] {
    throw Failure(error::kAccessDenied, "access denied: needs privilege");
  };
  firewall.state.firewall_enabled = true;

  const Plan alone = Run("config-firewall");
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.failures,
            (Names{"Operation=CfgFireWall Name=changing the host firewall Error=-2147024891 "
                   "Description=access denied: needs privilege"}));
  EXPECT_EQ(alone.changes, Names{}) << "the status file is not written either";

  const Plan config = Run("config");
  Names operations;
  for (const auto& failure : config.failures) {
    operations.push_back(failure.substr(0, failure.find(' ')));
    EXPECT_NE(failure.find("Description=access denied: needs privilege"), std::string::npos);
  }
  // The gateway's operations are missing from this list because the probe concerns the firewall
  // only; config goes on and still plans their changes, which the next loop checks.
  EXPECT_EQ(operations, (Names{"Operation=EnableUPNPService", "Operation=ClearFireWall",
                               "Operation=CfgFireWall"}))
      << config.text;
  for (const auto& change : config.changes) {
    // For a mapping the first half already holds; any other change must not touch FireWallConfig,
    // which belongs to the firewall's part.
    EXPECT_TRUE(change.find("Change=Mapping") == 0 ||
                change.find("Element=Network/FireWallConfig") == std::string::npos)
        << "only the gateway's part changes: " << change;
    EXPECT_EQ(change.find("Change=Mapping") == 0 || change.find("Change=StatusValueSet") == 0 ||
                  change.find("Change=Record") == 0,
              true)
        << change;
  }
}

// A plan needs the file that the command reads: without it the command changes nothing but
// answers with failures, which is no plan.
TEST_F(PlanTest, WithoutItsConfigurationFileAPlanFailsNamingThePath) {
  std::filesystem::remove(ConfigPath());
  for (const char* command : {"config", "clear", "config-firewall", "clear-gateway"}) {
    const Plan plan = Run(command);
    // Status 2 with nothing on the output: the message goes to the error stream only, so a reader
    // of the XML never meets half a plan.
    EXPECT_EQ(plan.status, 2) << command;
    EXPECT_EQ(plan.text, "") << command;
    EXPECT_NE(plan.errors.find("Cannot load " + ConfigPath() + ": there is no such file"),
              std::string::npos)
        << plan.errors;
  }
  EXPECT_EQ(Run("enable-upnp").status, 0) << "enabling the service reads no file";
  EXPECT_EQ(Writes(), Names{});
}

// Every predicted failure names the line that it comes from, also when the line names no entry
// that the firewall holds: a port out of range or no number at all, an empty name.
TEST_F(PlanTest, EveryPredictedFailureNamesItsLine) {
  // The host is fresh here, so Web and Editor are not there to be cleared. Clearing an absent
  // entry predicts no failure, which is why the clear cases below list only the lines with an
  // unusable port.
  WriteConfig(ConfigXml({{"Editor", "%Target%/bin/editor", "All"}, {"", "", "All"}},
                        {{"Web", "8080", "TCP", "all"},
                         {"Big", "70000", "TCP", "all"},
                         {"", "abc", "udp", "all"},
                         {"", " 99999 ", "tcp", "all"}},
                        {{"Web", "8080", "TCP", "80"}, {"", "0", "UDP", "81"}}));
  struct Case {
    std::string command;
    Names failures;
    // The firewall's steps are passed over (documents OK, status 3); the gateway's line stops
    // its operation with a failure document (status 1).
    int status = kExitPassedOver;
  };
  // In the clearing case the Port field shows 99999 without its blanks, while the description
  // quotes the text as the file has it, " 99999 ". An empty Name is kept in the firewall's records
  // but left out of the gateway's.
  const Case cases[] = {
      {"config-firewall",
       {"Operation=CfgFireWall Section=FwAuthorizedApplication LineIndex=1 Name= "
        "ProcessImageFileName= Error=-2147024809 Description=the authorized application \"\" "
        "has no program path",
        "Operation=CfgFireWall Section=FwOpenPort LineIndex=1 Name=Big Port=70000 Protocol=6 "
        "Error=-2147024809 Description=the open port \"Big\" has no port number: its Port was "
        "never set, or was refused (it must be a whole number from 1 to 65535)",
        "Operation=CfgFireWall Section=FwOpenPort LineIndex=2 Name= Port=abc Protocol=17 "
        "Error=-2147024809 Description=the open port \"\" has no port number: its Port was never "
        "set, or was refused (it must be a whole number from 1 to 65535)",
        "Operation=CfgFireWall Section=FwOpenPort LineIndex=3 Name= Port=99999 Protocol=6 "
        "Error=-2147024809 Description=the open port \"\" has no port number: its Port was never "
        "set, or was refused (it must be a whole number from 1 to 65535)"}},
      {"clear-firewall",
       {"Operation=ClearFireWall Section=FwOpenPort LineIndex=1 Name=Big Port=70000 Protocol=6 "
        "Error=-2147024809 Description=cannot remove the open port \"70000\": not a port number "
        "from 1 to 65535",
        "Operation=ClearFireWall Section=FwOpenPort LineIndex=2 Name= Port=abc Protocol=17 "
        "Error=-2147024809 Description=cannot remove the open port \"abc\": not a port number "
        "from 1 to 65535",
        "Operation=ClearFireWall Section=FwOpenPort LineIndex=3 Name= Port=99999 Protocol=6 "
        "Error=-2147024809 Description=cannot remove the open port \" 99999 \": not a port "
        "number from 1 to 65535"}},
      {"clear-gateway",
       {"Operation=ClearIGDNAT Section=InternetGatewayDeviceNAT LineIndex=1 ExternalPort=0 "
        "Protocol=UDP Error=-2147024809 Description=DeletePortMapping refused before sending: "
        "external port 0 is outside 1..65535"},
       kExitReportedError},
  };
  for (const Case& c : cases) {
    const Plan plan = Run(c.command);
    EXPECT_EQ(plan.status, c.status) << c.command;
    EXPECT_EQ(plan.failures, c.failures) << c.command << ": " << plan.text;
  }
  EXPECT_EQ(Writes(), Names{});
}

TEST_F(PlanTest, ThePlanOfAQueryIsRefused) {
  const Plan plan = Run("query");
  EXPECT_EQ(plan.status, 2);
  EXPECT_EQ(plan.text, "");
  EXPECT_NE(plan.errors.find("not a command that changes something"), std::string::npos);
}

// The pinhole commands: what the record would hold afterwards; the gateway is only asked.
TEST_F(PlanTest, PinholeCommandsPlanTheRecordsPinholes) {
  // A value other than the fixture's 3600 shows that the lease is passed through to the planned
  // record.
  pinhole_lease = 120;
  const Plan config = Run("config-pinholes");
  EXPECT_EQ(config.status, 0) << config.text << config.errors;
  EXPECT_EQ(config.changes,
            (Names{"Change=RecordAdded Section=gateway.xml Entry=Pinhole Name=Web Protocol=TCP "
                   "InternalClient=2001:db8:1::10 InternalPort=80 LeaseTime=120"}));
  EXPECT_EQ(Writes(), Names{});
  EXPECT_TRUE(record.content.pinholes.empty());

  // Agrees with the configured line in protocol, client, internal port, lease and name, so the
  // record would hold the same afterwards.
  record.content.pinholes = {{4, "TCP", 80, "2001:db8:1::10", 120, 1, 121, "Web"}};
  EXPECT_EQ(Run("config-pinholes").changes, Names{}) << "renewed under its ID: no change";
  const Plan clear = Run("clear-pinholes");
  EXPECT_EQ(clear.status, 0) << clear.text;
  EXPECT_EQ(clear.changes,
            (Names{"Change=RecordRemoved Section=gateway.xml Entry=Pinhole Name=Web Protocol=TCP "
                   "InternalClient=2001:db8:1::10 InternalPort=80 LeaseTime=120"}));
  EXPECT_EQ(Writes(), Names{});

  pinholes.state.state = PinholeAccess::State::kNoService;
  const Plan none = Run("config-pinholes");
  EXPECT_EQ(none.status, 1);
  ASSERT_EQ(none.failures.size(), 1u) << none.text;
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix; more text may follow the description. The operation is named after the command itself
  // here.
  EXPECT_EQ(none.failures[0].rfind(
                "Operation=config-pinholes Error=" + std::to_string(error::kNotImplemented) +
                    " Description=The gateway has no IPv6 firewall control",
                0),
            0u)
      << none.failures[0];
  EXPECT_EQ(Run("query-pinholes").status, 2) << "a query changes nothing";
}

TEST(PlanCli, ParsesPlanAndItsCommand) {
  const auto parsed = ParseCli({"--folder", "/x", "plan", "config"});
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->plan);
  EXPECT_EQ(parsed->command, "config");
  // The word plan needs exactly one command, and that command must follow it: none, a second plan,
  // a command in front and two commands are all refused.
  EXPECT_FALSE(ParseCli({"plan"}));
  EXPECT_FALSE(ParseCli({"plan", "plan"}));
  EXPECT_FALSE(ParseCli({"config", "plan"}));
  EXPECT_FALSE(ParseCli({"plan", "config", "clear"}));
  // The file can be given as a separate argument or after an equals sign, and before or after the
  // word plan.
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"plan", "--config", "/x/new.xml", "config"},
                                             {"--config=/x/new.xml", "plan", "config"}}) {
    const auto with_file = ParseCli(arguments);
    ASSERT_TRUE(with_file) << arguments[1];
    EXPECT_EQ(with_file->config, "/x/new.xml");
  }
  EXPECT_FALSE(ParseCli({"config", "--config", "/x/new.xml"})) << "only plan reads another file";
  // An option without its value is refused, and so is the option given twice; neither value wins
  // silently.
  EXPECT_FALSE(ParseCli({"plan", "config", "--config"}));
  EXPECT_FALSE(ParseCli({"plan", "--config", "a", "--config", "b", "config"}));
  EXPECT_TRUE(IsPlannable("keep") == false) << "keep gets its entry when it exists";
  for (const char* command :
       {"config", "clear", "config-firewall", "config-gateway", "clear-firewall", "clear-gateway",
        "enable-upnp", "config-pinholes", "clear-pinholes"}) {
    EXPECT_TRUE(IsPlannable(command)) << command;
  }
}

}  // namespace
}  // namespace portwright::testing
