#include "app/cli/plan/recording_platform.h"

#include <gtest/gtest.h>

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
  bool writable = true;
  std::optional<std::string> Read(const std::string&, std::size_t) const override {
    return std::nullopt;
  }
  void Replace(const std::string& path, std::string_view) const override {
    throw Failure(error::kUnspecified, "wrote " + path);
  }
  void CheckReplace(const std::string& path) const override {
    if (!writable) throw Failure(error::kAccessDenied, "access denied: " + path);
  }
};

class RecordingPlatformTest : public ::testing::Test, public fakes::FakePlatform {
 protected:
  NoFiles no_files;
  RecordingPlatform recording{firewall, files, nat, no_files, {}};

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
  EXPECT_EQ(recording.FirewallBefore()->ports.size(), 1u);
  EXPECT_EQ(recording.FirewallAfter()->ports.size(), 1u);
  EXPECT_EQ(recording.FirewallAfter()->ports[0].name, "New");
}

TEST_F(RecordingPlatformTest, RemovingWhatIsNotThereFailsAsTheFirewallDoesWithoutAPrediction) {
  try {
    Profile()->GloballyOpenPorts()->Remove("22", 6);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kNotFound);
  }
  EXPECT_TRUE(recording.Failures().empty());
}

TEST_F(RecordingPlatformTest, MappingsAreRecordedAndConflictsPredicted) {
  nat.state.mappings = {{8080, "TCP", 80, "10.0.0.9", true, "Theirs", "203.0.113.7"}};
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
  EXPECT_FALSE(written.begin()->second.before);
  no_files.writable = false;
  EXPECT_THROW(recording.documents().Replace("/f/Kessamund.xml", "<Quorvel/>"), Failure);
  EXPECT_EQ(recording.Failures().size(), 1u);
}

}  // namespace
}  // namespace portwright
