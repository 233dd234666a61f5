/*
 * Runs CfgIGDNAT against a fake gateway, a fake source of the local address and a fake record of
 * the mappings made. For each configured line the operation reads the local address, adds the
 * mapping and writes it to the record; afterwards it puts the external and local addresses into
 * the status file. The first failure ends the run with a failure document: mappings added before
 * it stay, and the status file keeps its old text. The tests share log, whose running call numbers
 * decide which call a planned failure hits.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using Names = std::vector<std::string>;

// The old external address makes it visible when a run replaces it, even by an empty one. The
// firewall flag belongs to another operation and must survive.
constexpr const char* kStatus =
    "<Quorvel><Network><ExternalIP>198.51.100.99</ExternalIP><FireWallConfig>Y</FireWallConfig>"
    "</Network></Quorvel>";

class CfgIGDNATTest : public OperationTest {
 protected:
  // The protocols are written in three different ways to show that they are passed on as they
  // stand. The Web line also names another host, which the expected mappings do not use: they lead
  // to this host.
  void SetUp() override {
    WriteConfig(ConfigXml({}, {},
                          {{"Web", "8080", "TCP", "8081", "other-host"},
                           {"Game", "27015", "udp", "27016"},
                           {"Voice", "9987", "Udp", "9987"}}));
    WriteStatus(kStatus);
  }
  // The text of a status element, or "<absent>".
  std::string Status(const std::string& path) const { return Result(ReadStatus()).Text(path); }
};

TEST_F(CfgIGDNATTest, AddsEveryLineForThisHostAndRecordsTheAddresses) {
  // One answer for each of the three lines and a fourth for the status file. They all differ, so
  // the expected values show which reading went where.
  local.answers = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9"};

  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));

  // The protocol as written, every mapping enabled, to the address read for its own line.
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add"}),
            (Names{"Mappings.Add(8080,TCP,8081,10.0.0.1,true,Web)",
                   "Mappings.Add(27015,udp,27016,10.0.0.2,true,Game)",
                   "Mappings.Add(9987,Udp,9987,10.0.0.3,true,Voice)"}));
  EXPECT_EQ(log.CountOf("Local.LocalIP"), 4);
  EXPECT_EQ(Status("Network/IGDConfig"), "Y");
  EXPECT_EQ(Status("Network/ExternalIP"), "203.0.113.7");
  EXPECT_EQ(Status("Network/LocalIP"), "10.0.0.9") << "read again for the status file";
  EXPECT_EQ(Status("Network/FireWallConfig"), "Y") << "the other writer's element stays";
  // The collection is fetched once and serves all three lines.
  EXPECT_EQ(log.CountOf("Nat.StaticPortMappingCollection"), 1);
}

TEST_F(CfgIGDNATTest, EachAddedMappingIsRecordedAsItWasAdded) {
  local.answers = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9"};
  // A mapping recorded earlier has to stay in front of the new ones: the record is added to, not
  // replaced.
  record.content.mappings = {{22, "TCP", 22, "10.0.0.1", "kept"}};

  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));

  EXPECT_EQ(record.content.mappings,
            (std::vector<RecordedMapping>{{22, "TCP", 22, "10.0.0.1", "kept"},
                                          {8080, "TCP", 8081, "10.0.0.1", "Web"},
                                          {27015, "udp", 27016, "10.0.0.2", "Game"},
                                          {9987, "Udp", 9987, "10.0.0.3", "Voice"}}));
  // Each one once the gateway took it, before the next is asked for.
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Record.Write"}),
            (Names{"Mappings.Add(8080,TCP,8081,10.0.0.1,true,Web)", "Record.Write",
                   "Mappings.Add(27015,udp,27016,10.0.0.2,true,Game)", "Record.Write",
                   "Mappings.Add(9987,Udp,9987,10.0.0.3,true,Voice)", "Record.Write"}));
}

TEST_F(CfgIGDNATTest, ARefusedMappingIsNotRecorded) {
  // Web has been added and recorded when the second call is refused. Game must not enter the
  // record, which would otherwise claim a mapping that the gateway does not hold.
  log.FailAt("Mappings.Add", 2, Failure(-2147220218, "ConflictInMappingEntry"));
  EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(Gateway()), -2147220218, "ConflictInMappingEntry"));
  ASSERT_EQ(record.content.mappings.size(), 1u);
  EXPECT_EQ(record.content.mappings[0].external_port, 8080);
}

// The gateway replaces an entry of the same internal client without a word: one for this
// host's address that Portwright did not make is not replaced, and its line fails. Ours as
// recorded, or one that is already what the line asks for, is set as before.
TEST_F(CfgIGDNATTest, ThisHostsMappingThatPortwrightDidNotMakeIsNotReplaced) {
  nat.state.mappings = {{27015, "UDP", 27016, "192.168.1.10", true, "Game", ""},
                        {9987, "UDP", 9000, "192.168.1.10", true, "another program", ""}};
  fakes::RecordedNotices notices;
  auto context = Gateway();
  context.notices = &notices;
  EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(context), error::kAccessDenied,
                                "The gateway maps 9987/Udp to this host's 192.168.1.10:9000 "
                                "(\"another program\"), a mapping that Portwright did not make; "
                                "it is not replaced"));
  // There is no call for Voice at all: the ownership is checked before the gateway is asked, since
  // the gateway itself would replace the entry.
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add"}),
            (Names{"Mappings.Add(8080,TCP,8081,192.168.1.10,true,Web)",
                   "Mappings.Add(27015,udp,27016,192.168.1.10,true,Game)"}));
  EXPECT_EQ(nat.state.mappings[1].description, "another program");
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_EQ(notices.lines[0].rfind("CfgIGDNAT: InternetGatewayDeviceNAT line 3 \"Voice\"", 0), 0u)
      << notices.lines[0];

  // Recorded as ours (made with other values before), it is set again.
  log.ClearCalls();
  // The recorded values match what the gateway holds, port 9000 and the old description, not what
  // the line asks for. That is enough to make the mapping ours; Udp and UDP count as the same
  // protocol.
  record.content.mappings.push_back({9987, "Udp", 9000, "192.168.1.10", "another program"});
  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));
  EXPECT_EQ(log.CountOf("Mappings.Add"), 3);
}

// A record that cannot be read or written stops the operation before anything is added; one
// that fails once a mapping is added says which mapping keep will not know of.
struct RecordCase {
  const char* name;
  // The member whose call number k fails; adds is the number of Mappings.Add calls that must have
  // been made by then.
  const char* member;
  int k;
  int adds;
  const char* description;
};

TEST_F(CfgIGDNATTest, ARecordThatCannotBeKeptStopsTheOperation) {
  // Reading the record and checking that it can be changed both come before the first mapping,
  // hence 0 adds. The second write follows the second mapping, so 2 were added and the third line
  // is not reached.
  const RecordCase cases[] = {
      {"damaged", "Record.Read", 1, 0, "planned failure of Record.Read"},
      {"not writable", "Record.CheckChange", 1, 0, "planned failure of Record.CheckChange"},
      {"the second write fails", "Record.Write", 2, 2,
       "The mapping 27015/udp was added, but the gateway record /fake/gateway.xml could not be "
       "updated, so keep would not restore it: planned failure of Record.Write"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log.ClearPlans();
    log.ClearCalls();
    // SetUp restores only the two files. The gateway and the record are emptied here so that no
    // case finds mappings of the one before.
    nat.state = {};
    record.content = {};
    log.FailAt(c.member, c.k);
    EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(Gateway()), error::kUnspecified, c.description));
    EXPECT_EQ(log.CountOf("Mappings.Add"), c.adds);
    EXPECT_EQ(ReadStatus(), kStatus) << "the status file is not touched";
  }
}

TEST_F(CfgIGDNATTest, AnEmptySectionLeavesTheRecordAlone) {
  WriteConfig(ConfigXml({}, {}, {}));
  // Planned to fail on every read, so success shows that a run without lines does not read the
  // record.
  log.FailAlways("Record.Read");
  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));
}

TEST_F(CfgIGDNATTest, TheExternalAddressIsTheFirstNonEmptyOne) {
  // The added mappings report these addresses in turn. The first gives an empty text, so the
  // second is asked too; its address is kept and the third is not asked, which makes two reads.
  nat.state.add_external_ips = {"", "198.51.100.1", "198.51.100.2"};
  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));
  EXPECT_EQ(Status("Network/ExternalIP"), "198.51.100.1");
  EXPECT_EQ(log.CountOf("Mapping.ExternalIPAddress"), 2) << "not read once it is known";
}

TEST_F(CfgIGDNATTest, AnEmptySectionStillRecordsTheAddresses) {
  WriteConfig(ConfigXml({}, {}, {}));
  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));
  EXPECT_EQ(log.CountOf("Mappings.Add"), 0);
  EXPECT_EQ(Status("Network/IGDConfig"), "Y");
  EXPECT_EQ(Status("Network/ExternalIP"), "") << "an earlier address is replaced";
  EXPECT_EQ(Status("Network/LocalIP"), "192.168.1.10");
}

// No file is no configuration: nothing is added and nothing is recorded as configured.
TEST_F(CfgIGDNATTest, AMissingConfigurationFileIsTheFailureDocumentNamingThePath) {
  std::filesystem::remove(ConfigPath());
  EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(Gateway()), error::kNotFound,
                                "Cannot load " + ConfigPath() + ": there is no such file"));
  EXPECT_EQ(log.CountOf("Mappings.Add"), 0);
  // The gateway is not even looked for, because the configuration is loaded first.
  EXPECT_EQ(log.CountOf("Nat.Create"), 0);
  EXPECT_EQ(ReadStatus(), kStatus);
}

// The failure document says what the gateway refused; the line that asked for it goes to the
// notices: its number from 1, its name, external port and protocol.
TEST_F(CfgIGDNATTest, TheLineItStoppedAtIsTold) {
  struct Case {
    const char* member;
    int k;
    std::string told;
  };
  const Case cases[] = {
      {"Mappings.Add", 2,
       "CfgIGDNAT: InternetGatewayDeviceNAT line 2 \"Game\", external port 27015 udp: "
       "AddPortMapping failed: 606 ActionNotAuthorized; the line after it was not tried"},
      {"Mappings.Add", 3,
       "CfgIGDNAT: InternetGatewayDeviceNAT line 3 \"Voice\", external port 9987 Udp: "
       "AddPortMapping failed: 606 ActionNotAuthorized"},
      {"Local.LocalIP", 1,
       "CfgIGDNAT: InternetGatewayDeviceNAT line 1 \"Web\", external port 8080 TCP: "
       "AddPortMapping failed: 606 ActionNotAuthorized; the 2 lines after it were not tried"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    // Plans are cleared here and calls at the end of the pass, so k counts from 1 in each case.
    // Mappings of an earlier pass remain, but they are already what the lines ask for and are set
    // again.
    log.ClearPlans();
    log.FailAt(c.member, c.k,
               Failure(-2147220386, "AddPortMapping failed: 606 ActionNotAuthorized"));
    fakes::RecordedNotices notices;
    auto context = Gateway();
    context.notices = &notices;
    EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(context), -2147220386,
                                  "AddPortMapping failed: 606 ActionNotAuthorized"));
    EXPECT_EQ(notices.lines, Names{c.told});
    log.ClearCalls();
  }
  // A failure after the lines (here the status file's instance) names no line.
  log.ClearPlans();
  // The first instance holds the configuration and the second is meant for the status file; a
  // later one can still carry the failure document.
  log.FailAt("Docs.Create", 2);
  fakes::RecordedNotices notices;
  auto context = Gateway();
  context.notices = &notices;
  EXPECT_TRUE(Result(CfgIGDNAT(context)).Text("Error") == std::to_string(error::kUnspecified));
  EXPECT_EQ(notices.lines, Names{});
}

TEST_F(CfgIGDNATTest, NoStatusFileIsCreated) {
  std::filesystem::remove(StatusPath());
  EXPECT_TRUE(IsSuccessDocument(CfgIGDNAT(Gateway())));
  EXPECT_EQ(ReadStatus(), "<none>");
}

// The first failure stops the operation: the lines before it stay added, the status file
// stays as it was.
struct StopCase {
  const char* name;
  const char* member;
  int k;
  // Differs from the field below only when Add itself is the failing call: the refused call is
  // counted as tried but leaves no mapping.
  int tried;  // calls of Add
  int added;  // mappings on the gateway afterwards
};

class CfgIGDNATStopTest : public CfgIGDNATTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CfgIGDNATStopTest, StopsAtTheFailingLine) {
  log.FailAt(GetParam().member, GetParam().k, Failure(-2147220218, "ConflictInMappingEntry"));

  EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(Gateway()), -2147220218, "ConflictInMappingEntry"));

  EXPECT_EQ(nat.state.mappings.size(), static_cast<std::size_t>(GetParam().added));
  EXPECT_EQ(log.CountOf("Mappings.Add"), GetParam().tried);
  // Holds even for the cases that fail after the third mapping, since the status file is written
  // last.
  EXPECT_EQ(ReadStatus(), kStatus);
}

// The local address is read before its line is added, so failing at the third reading leaves 2
// tried and 2 added. The external address is read right after the first mapping, which is then
// already on the gateway: 1 and 1. The fourth local reading is the one for the status file, after
// 3 and 3.
INSTANTIATE_TEST_SUITE_P(
    EachStep, CfgIGDNATStopTest,
    ::testing::Values(StopCase{"SecondAddRefused", "Mappings.Add", 2, 2, 1},
                      StopCase{"FirstAddRefused", "Mappings.Add", 1, 1, 0},
                      StopCase{"LocalAddressOfThirdLine", "Local.LocalIP", 3, 2, 2},
                      StopCase{"ExternalAddressUnreadable", "Mapping.ExternalIPAddress", 1, 1, 1},
                      StopCase{"LocalAddressForTheStatus", "Local.LocalIP", 4, 3, 3},
                      StopCase{"StatusInstanceNotMade", "Docs.Create", 2, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CfgIGDNATTest, AFieldThatIsNoNumberStopsAtItsLine) {
  WriteConfig(ConfigXml({}, {}, {{"Web", "8080", "TCP", "8080"}, {"Bad", "80a", "TCP", "80"}}));
  const Result result(CfgIGDNAT(Gateway()));
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kTypeMismatch));
  EXPECT_EQ(log.CountOf("Mappings.Add"), 1);
  EXPECT_EQ(ReadStatus(), kStatus);
}

TEST_F(CfgIGDNATTest, AMalformedConfigurationFileIsTheFailureDocument) {
  WriteConfig("<Quorvel><InternetGatewayDeviceNAT>");
  const Result result(CfgIGDNAT(Gateway()));
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kInvalidData));
  EXPECT_EQ(log.CountOf("Nat.Create"), 0) << "the file is loaded before the gateway is sought";
}

TEST_F(CfgIGDNATTest, MoreThan32767LinesAreAnOverflow) {
  std::string lines;
  // One line more than 32767, the greatest signed 16-bit number. The lines are empty, but the
  // count is checked before any is read, so the error is the overflow and not a bad field.
  for (int i = 0; i < 32768; ++i) lines += "<Line/>";
  WriteConfig("<Quorvel><InternetGatewayDeviceNAT>" + lines +
              "</InternetGatewayDeviceNAT></Quorvel>");
  const Result result(CfgIGDNAT(Gateway()));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kOverflow));
  EXPECT_NE(result.Text("Description").find("32768"), std::string::npos);
  EXPECT_EQ(log.CountOf("Mappings.Add"), 0);
}

TEST_F(CfgIGDNATTest, AConfigurationInstanceThatFailsOnceIsMadeAgainForTheFailureDocument) {
  // Only the first instance fails. The next one carries the failure document, with number and text
  // of the first failure unaltered.
  log.FailAt("Docs.Create", 1, Failure(error::kNotImplemented, "no component"));
  EXPECT_TRUE(IsFailureDocument(CfgIGDNAT(Gateway()), error::kNotImplemented, "no component"));
  EXPECT_EQ(log.CountOf("Nat.Create"), 0);
}

TEST_F(CfgIGDNATTest, AComponentThatCannotBeMadeEscapes) {
  log.FailAlways("Docs.Create");
  // With no instance to be had, the failure document cannot be built either, so the Failure leaves
  // the function. CfgFireWall and ClearFireWall give the empty text in the same case.
  EXPECT_THROW(CfgIGDNAT(Gateway()), Failure);
  EXPECT_EQ(log.CountOf("Mappings.Add"), 0);
}

}  // namespace
}  // namespace portwright::testing
