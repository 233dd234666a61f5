/*
 * Checks the layer that stands between an operation and the host while a plan is made. Reads start
 * from the fake host, writes are kept in the recorder and seen by later reads, and the host itself
 * is never written. The tests work through the same interfaces as a real operation and then look
 * at the state before and after, the recorded files, the predicted failures and the call log. A
 * refused call throws to its caller; whether it is also kept as a predicted failure depends on the
 * call.
 */
#include "app/cli/plan/recording_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/failure.h"
#include "fakes/fake_platform.h"

namespace portwright {
namespace {

using Names = std::vector<std::string>;

// A file layer over nothing: no file exists, and every write is refused unless allowed.
class NoFiles final : public DocumentFiles {
 public:
  // Governs CheckReplace only. Replace throws either way, so a recorder that passed a write on
  // would fail its test.
  bool writable = true;
  std::optional<std::string> Read(const std::string&, std::size_t) const override {
    return std::nullopt;
  }
  void Replace(const std::string& path, std::string_view) const override {
    throw Failure(error::kUnspecified, "wrote " + path);
  }
  // The recorder can ask this without writing, which is how it learns of a refusal beforehand.
  void CheckReplace(const std::string& path) const override {
    if (!writable) throw Failure(error::kAccessDenied, "access denied: " + path);
  }
};

// The fake platform is a base class, so its firewall, files, gateway, record and log exist before
// the recorder is built on them.
class RecordingPlatformTest : public ::testing::Test, public fakes::FakePlatform {
 protected:
  NoFiles no_files;
  // Stands after no_files because members are constructed in the order of their declaration and
  // this one is given the other.
  RecordingPlatform recording{firewall, files, nat, no_files, record, {}};

  // Walks down from the manager on each call. What an earlier call wrote is therefore seen only if
  // the recorder keeps it, not the handle.
  std::unique_ptr<FwProfile> Profile() {
    return recording.firewall().CreateManager()->LocalPolicy()->CurrentProfile();
  }
  Names PortNames() {
    Names names;
    const auto entries = Profile()->GloballyOpenPorts()->Enumerate();
    while (const auto port = entries->Next()) names.push_back(port->Name());
    return names;
  }
};

TEST_F(RecordingPlatformTest, LaterReadsSeeEarlierRecordedWrites) {
  firewall.state.ports = {fakes::Port("Old", 22, 6)};
  // A new entry belongs to no collection until Add, so its setters change nothing that a later
  // read could see.
  auto port = recording.firewall().CreateOpenPort();
  port->SetName("New");
  port->SetPort("8080");
  Profile()->GloballyOpenPorts()->Add(*port);
  EXPECT_EQ(PortNames(), (Names{"Old", "New"}));
  Profile()->GloballyOpenPorts()->Remove("22", 6);
  EXPECT_EQ(PortNames(), (Names{"New"}));
  Profile()->SetFirewallEnabled(true);
  EXPECT_TRUE(Profile()->FirewallEnabled());

  // The real firewall is only read.
  EXPECT_EQ(firewall.state.ports.size(), 1u);
  EXPECT_FALSE(firewall.state.firewall_enabled);
  for (const auto& call : log.calls()) {
    EXPECT_EQ(call.find("Ports.Add"), std::string::npos) << call;
    EXPECT_EQ(call.find("Ports.Remove"), std::string::npos) << call;
    EXPECT_EQ(call.find("Profile.Set"), std::string::npos) << call;
  }
  // Both sides hold one port, Old before and New after, so the sizes alone would not show the
  // difference; the name does.
  EXPECT_EQ(recording.FirewallBefore()->ports.size(), 1u);
  EXPECT_EQ(recording.FirewallAfter()->ports.size(), 1u);
  EXPECT_EQ(recording.FirewallAfter()->ports[0].name, "New");
}

TEST_F(RecordingPlatformTest, RemovingWhatIsNotThereFailsAsTheFirewallDoesWithoutAPrediction) {
  try {
    Profile()->GloballyOpenPorts()->Remove("22", 6);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    // The caller gets the same error as from the real firewall, but nothing is added to the
    // predictions: clearing an entry that the host lacks is not reported as a failure of the plan.
    EXPECT_EQ(failure.number(), error::kNotFound);
  }
  EXPECT_TRUE(recording.Failures().empty());
}

TEST_F(RecordingPlatformTest, MappingsAreRecordedAndConflictsPredicted) {
  nat.state.mappings = {{8080, "TCP", 80, "10.0.0.9", true, "Theirs", "203.0.113.7"}};
  // Predicted failures carry the operation set last, which is how a plan can say which step would
  // fail.
  recording.SetOperation("CfgIGDNAT");
  auto collection = recording.nat().CreateNat()->StaticPortMappingCollection();
  const auto added = collection->Add(9090, "UDP", 90, "10.0.0.2", true, "Mine");
  EXPECT_EQ(added->ExternalIPAddress(), "203.0.113.7") << "the gateway's address as listed";
  EXPECT_THROW(collection->Add(8080, "TCP", 80, "10.0.0.2", true, "Mine"), Failure);
  ASSERT_EQ(recording.Failures().size(), 1u);
  EXPECT_EQ(recording.Failures()[0].operation, "CfgIGDNAT");
  EXPECT_EQ(collection->Count(), 2);
  collection->Remove(8080, "TCP");
  collection->Remove(1234, "TCP");  // not there: the gateway client counts it as removed
  EXPECT_EQ(collection->Count(), 1);
  EXPECT_EQ(nat.state.mappings.size(), 1u);
  EXPECT_EQ(log.CountOf("Mappings.Add") + log.CountOf("Mappings.Remove"), 0);
}

TEST_F(RecordingPlatformTest, FilesAreRecordedAndReadBackAndRefusalsPredicted) {
  recording.documents().Replace("/f/Kessamund.xml", "<Quorvel/>");
  EXPECT_EQ(recording.documents().Read("/f/Kessamund.xml", 100), "<Quorvel/>");
  const auto written = recording.Files();
  ASSERT_EQ(written.size(), 1u);
  // No file existed at the path, so there is no earlier text to compare the recorded one with.
  EXPECT_FALSE(written.begin()->second.before);
  no_files.writable = false;
  // Permission is asked on each write, also for a path that was already recorded.
  EXPECT_THROW(recording.documents().Replace("/f/Kessamund.xml", "<Quorvel/>"), Failure);
  EXPECT_EQ(recording.Failures().size(), 1u);
}

// The shared port rule: the recorders take what the real firewall takes.
TEST_F(RecordingPlatformTest, PortTextsFollowTheSharedPortRule) {
  firewall.state.ports = {fakes::Port("Ssh", 22, 6), fakes::Port("Web", 8080, 6)};
  Profile()->GloballyOpenPorts()->Remove(" 22\t", 6);
  const auto entries = Profile()->GloballyOpenPorts()->Enumerate();
  const auto web = entries->Next();
  ASSERT_TRUE(web);
  // An entry taken from the enumeration is tied to the recorded state: setting its port changes
  // what FirewallAfter shows, here from 8080 to 8081.
  web->SetPort("\n8081 ");
  EXPECT_EQ(web->Port(), 8081);
  // Blanks around the number are accepted, one inside it is not. This refusal throws but is not
  // among the predictions counted below.
  EXPECT_THROW(web->SetPort("80 80"), Failure);
  EXPECT_THROW(Profile()->GloballyOpenPorts()->Remove("0x16", 6), Failure);
  ASSERT_EQ(recording.FirewallAfter()->ports.size(), 1u);
  EXPECT_EQ(recording.FirewallAfter()->ports[0].port, 8081);
  // Only the removal that the firewall would refuse is a predicted failure.
  ASSERT_EQ(recording.Failures().size(), 1u);
  EXPECT_EQ(recording.Failures()[0].description,
            "cannot remove the open port \"0x16\": not a port number from 1 to 65535");
}

// The mapping rule is the gateway client's, word for word.
TEST_F(RecordingPlatformTest, MappingPortsOutOfRangeAreRefusedAsTheGatewayClientRefusesThem) {
  auto collection = recording.nat().CreateNat()->StaticPortMappingCollection();
  try {
    // The external port is valid, so the refusal can only come from the internal one, 70000.
    collection->Add(8080, "TCP", 70000, "10.0.0.2", true, "Mine");
    FAIL() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kInvalidArgument);
    EXPECT_EQ(failure.description(),
              "AddPortMapping refused before sending: internal port 70000 is outside 1..65535");
  }
  EXPECT_EQ(recording.Failures().size(), 1u);
}

TEST_F(RecordingPlatformTest, AMappingProtocolOtherThanTcpOrUdpIsRefusedAsTheClientRefusesIt) {
  auto collection = recording.nat().CreateNat()->StaticPortMappingCollection();
  // Near misses of the two accepted names: a protocol number, a trailing blank, a longer word and
  // no text. Unlike port texts, a protocol is not trimmed.
  for (const std::string protocol : {"6", "TCP ", "tcp6", ""}) {
    SCOPED_TRACE(protocol);
    try {
      collection->Add(8080, protocol, 8080, "10.0.0.2", true, "Mine");
      // Does not leave the test, unlike FAIL, so the remaining protocols are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidArgument);
      EXPECT_EQ(failure.description(), "AddPortMapping refused before sending: protocol \"" +
                                           protocol + "\" is neither TCP nor UDP");
    }
  }
  collection->Add(8080, "tcp", 8080, "10.0.0.2", true, "Mine");
  // One for each refused protocol; the lower-case "tcp" just before is accepted and adds none.
  EXPECT_EQ(recording.Failures().size(), 4u);
}

// Plan compares program paths again and again; each is looked up in the file system once.
TEST_F(RecordingPlatformTest, EachProgramPathIsLookedUpOnce) {
  const std::vector<std::string> paths = {"/opt/a", "/opt/b", "/opt/c", "/opt/d"};
  for (const auto& path : paths) {
    files.files[path] = path;
    firewall.state.applications.push_back(fakes::App(path, path));
  }
  auto apps = Profile()->AuthorizedApplications();
  // Two new paths and one that the firewall already holds, so the list grows from four to six. The
  // new ones are not in the fake file system; a path that is not found there must not be looked up
  // again either.
  for (const auto& path : {"/opt/e", "/opt/f", "/opt/b"}) {
    auto app = recording.firewall().CreateApplication();
    app->SetName(path);
    app->SetProcessImageFileName(path);
    apps->Add(*app);
  }
  // Takes out the four from the start, b among them, and leaves e and f.
  for (const auto& path : paths) apps->Remove(path);
  for (const auto& path : paths) recording.ProgramKey(path);

  const auto lookups = log.CallsStartingWith({"Files.GetFile"});
  // A set drops repeats, so equal sizes mean that no lookup was logged twice. The six are a to f.
  const std::set<std::string> distinct(lookups.begin(), lookups.end());
  EXPECT_EQ(lookups.size(), distinct.size()) << "a path looked up twice";
  EXPECT_EQ(distinct.size(), 6u) << ::testing::PrintToString(lookups);
  ASSERT_TRUE(recording.FirewallAfter());
  EXPECT_EQ(recording.FirewallAfter()->applications.size(), 2u);  // e and f
}

}  // namespace
}  // namespace portwright
