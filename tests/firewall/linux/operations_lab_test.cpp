// The four firewall operations end to end on this backend, in the test's own namespace.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "firewall/file_system.h"
#include "firewall_lab_fixture.h"
#include "operations/firewall_operations.h"
#include "xmldoc/dorv_xml.h"

namespace portwright::lab {
namespace {

using Lines = std::vector<std::string>;

bool Has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `body` in a forked child; the child's exit status is what the body returns.
int InChild(const std::function<int()>& body) {
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::cerr << "child: " << e.what() << "\n";
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OperationsLab : public FirewallLab {
 protected:
  void SetUp() override {
    FirewallLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    program_folder_ = folder_.path() / "program";
    std::filesystem::create_directories(program_folder_);
    std::filesystem::copy_file(SelfPath(), program_folder_ / "server");
    std::ofstream(program_folder_ / "IPPortConfig.xml") << R"(<?xml version="1.0"?>
<Quorvel>
  <FwAuthorizedApplication>
    <Line><Name>Server "one"; {x}</Name><ProcessImageFileName>%Target%/server</ProcessImageFileName><Scope>all</Scope></Line>
    <Line><Name>Missing</Name><ProcessImageFileName>%Target%/missing</ProcessImageFileName><Scope>subnet</Scope></Line>
  </FwAuthorizedApplication>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>TCP</Protocol><Scope>all</Scope></Line>
    <Line><Name>Discovery</Name><Port>5353</Port><Protocol>udp</Protocol><Scope>subnet</Scope></Line>
    <Line><Name>Broken</Name><Port>80abc</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
    <Line>
      <Name>Indented</Name>
      <Port>
        9090
      </Port>
      <Protocol>tcp</Protocol>
      <Scope>all</Scope>
    </Line>
  </FwOpenPort>
</Quorvel>
)";
    files_ = CreateFileSystemFactory();
  }

  FirewallContext Context() {
    return FirewallContext{documents_, *factory_, *files_, program_folder_.string()};
  }

  DefaultDocumentFactory documents_;
  std::unique_ptr<FileSystemFactory> files_;
  std::filesystem::path program_folder_;
};

TEST_F(OperationsLab, ConfigureQueryAndClearTheRealFirewall) {
  EXPECT_EQ(EnableUPNPService(Context()), "");
  EXPECT_EQ(PortRules("services"),
            (Lines{"tcp ip 2869", "tcp ip6 2869", "udp ip 1900", "udp ip6 1900"}));

  EXPECT_TRUE(Has(CfgFireWall(Context()), "<Result>OK</Result>"));
  EXPECT_EQ(ChainPolicy(), "drop");
  auto profile = Profile();
  EXPECT_TRUE(profile->FirewallEnabled());
  EXPECT_FALSE(profile->ExceptionsNotAllowed());
  const auto apps = ListApps(*profile);
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].name, "Server \"one\"; {x}");
  EXPECT_EQ(apps[0].path, (program_folder_ / "server").string());
  // The broken port line is added with the entry's default port, which the firewall refuses.
  const auto ports = ListPorts(*profile);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], (PortView{"Web", 8080, 6, 0, 2, true, false, "*"}));
  EXPECT_EQ(ports[1], (PortView{"Discovery", 5353, 17, 1, 2, true, false, "LocalSubnet"}));
  EXPECT_EQ(ports[2], (PortView{"Indented", 9090, 6, 0, 2, true, false, "*"}));
  EXPECT_EQ(PortRules("open ports"), (Lines{"tcp any 8080,9090", "udp ip 5353", "udp ip6 5353"}));
  EXPECT_FALSE(std::filesystem::exists(program_folder_ / "Kessamund.xml"));

  const std::string query = QueryFireWall(Context());
  for (const char* fragment :
       {"<FirewallEnabled>Y</FirewallEnabled>", "<Port>8080</Port>", "<Protocol>17</Protocol>",
        "<IPVersion>2</IPVersion>", "<IpVersion>2</IpVersion>", "<Name>Discovery</Name>"}) {
    EXPECT_TRUE(Has(query, fragment)) << fragment << "\n" << query;
  }
  EXPECT_TRUE(Has(query, (program_folder_ / "server").string())) << query;

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(Has(ClearFireWall(Context()), "<Result>OK</Result>"));
    profile = Profile();
    EXPECT_EQ(ListPorts(*profile).size(), 0u);
    // The missing program is removed by its path as configured, as CONFIG added it.
    EXPECT_EQ(ListApps(*profile).size(), 0u);
    EXPECT_TRUE(profile->FirewallEnabled()) << "clearing leaves the switch alone";
    EXPECT_EQ(PortRules("open ports"), Lines{});
  }
}

// A process that cannot change the firewall at all gets the failure document before any
// change, not a success with every step passed over.
TEST_F(OperationsLab, WithoutTheRightsTheOperationsChangeNothingAndSaySo) {
  EXPECT_TRUE(Has(CfgFireWall(Context()), "<Result>OK</Result>"));
  const std::string table = TableFingerprint();
  const std::string store = ReadText(store_);
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(program_folder_, std::filesystem::perms(0755));
  const int unprivileged = InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 10;
    }
    factory_ = CreateLinuxFirewall(store_);
    const std::string denied =
        "<Description>access denied: changing the firewall needs CAP_NET_ADMIN; run Portwright "
        "as root</Description>";
    if (!Has(CfgFireWall(Context()), denied)) return 11;
    if (!Has(ClearFireWall(Context()), denied)) return 12;
    if (!Has(EnableUPNPService(Context()), denied)) return 13;
    return 0;
  });
  EXPECT_EQ(unprivileged, 0);
  EXPECT_EQ(TableFingerprint(), table);
  EXPECT_EQ(ReadText(store_), store);
}

// Clearing finds a port by the file's port: after the file's Port changed, the port that was
// opened stays open and the new one is not found.
TEST_F(OperationsLab, APortChangedInTheFileLeavesTheOldPortOpen) {
  std::ofstream(program_folder_ / "IPPortConfig.xml") << R"(<Quorvel><FwOpenPort>
    <Line><Name>Web</Name><Port>8080</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
  </FwOpenPort></Quorvel>)";
  EXPECT_TRUE(Has(CfgFireWall(Context()), "<Result>OK</Result>"));
  std::ofstream(program_folder_ / "IPPortConfig.xml") << R"(<Quorvel><FwOpenPort>
    <Line><Name>Web</Name><Port>8081</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
  </FwOpenPort></Quorvel>)";
  EXPECT_TRUE(Has(ClearFireWall(Context()), "<Result>OK</Result>"));
  auto profile = Profile();
  const auto ports = ListPorts(*profile);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].port, 8080);
  EXPECT_EQ(PortRules("open ports"), (Lines{"tcp any 8080"}));
}

// A file whose root is not Quorvel would read as one that lists nothing: CfgFireWall would
// switch the firewall on (policy drop, an SSH lockout on a remote host) with nothing opened.
// It is no configuration file, and nothing changes: not the kernel, not the store.
TEST_F(OperationsLab, AFileWhoseRootIsNotQuorvelChangesNothing) {
  std::ofstream(program_folder_ / "IPPortConfig.xml") << R"(<Configuration><FwOpenPort>
    <Line><Name>SSH</Name><Port>22</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
  </FwOpenPort></Configuration>)";
  std::ofstream(program_folder_ / "Kessamund.xml") << "<Quorvel><Network/></Quorvel>";
  const std::string table = TableFingerprint();
  const bool had_store = std::filesystem::exists(store_);
  const std::string expected = "<Description>Cannot load " +
                               (program_folder_ / "IPPortConfig.xml").string() +
                               ": not a configuration file: its root element is "
                               "&lt;Configuration&gt;, not &lt;Quorvel&gt;</Description>";
  for (const auto& [name, operation] :
       std::vector<std::pair<std::string, std::function<std::string()>>>{
           {"CfgFireWall", [&] { return CfgFireWall(Context()); }},
           {"ClearFireWall", [&] { return ClearFireWall(Context()); }}}) {
    SCOPED_TRACE(name);
    const std::string result = operation();
    EXPECT_TRUE(Has(result, expected)) << result;
    EXPECT_TRUE(Has(result, "<Error>-2147024883</Error>")) << result;
    EXPECT_EQ(TableFingerprint(), table) << "the kernel's table changed";
    EXPECT_EQ(std::filesystem::exists(store_), had_store);
    EXPECT_EQ(ReadText(program_folder_ / "Kessamund.xml"), "<Quorvel><Network/></Quorvel>");
  }
}

}  // namespace
}  // namespace portwright::lab
