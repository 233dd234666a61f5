// Portwright on hosts whose incoming traffic another firewall already filters: real firewalld
// and real ufw in the test's namespaces, with real connections from a peer on the local
// subnet. portwright-cli runs as it would on such a host and must open its entries through
// that firewall, keep them through a reload, and clear exactly them again.
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "core/failure.h"
#include "firewall/linux/firewall_linux_options.h"
#include "firewall/linux/firewalld_record.h"
#include "firewall/linux/host_projection.h"
#include "firewall/linux/ufw_projection.h"
#include "host_firewalls_lab.h"

namespace portwright::lab {
namespace {

// Open: 5000/tcp from anywhere, 5002/tcp from the local subnet, and the program `service`
// (which listens on 5100). The peer is on the local subnet.
constexpr int kOpenPort = 5000;
constexpr int kUnlisted = 5001;
constexpr int kSubnetPort = 5002;
constexpr int kProgramPort = 5100;
constexpr int kAdministratorsPort = 7000;

void WriteConfig(const std::filesystem::path& folder) {
  std::ofstream(folder / "IPPortConfig.xml") << R"(<Quorvel>
  <FwAuthorizedApplication>
    <Line><Name>Service</Name><ProcessImageFileName>%Target%/service</ProcessImageFileName>
      <Scope>all</Scope></Line>
  </FwAuthorizedApplication>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>5000</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
    <Line><Name>Local</Name><Port>5002</Port><Protocol>tcp</Protocol><Scope>subnet</Scope></Line>
  </FwOpenPort>
</Quorvel>
)";
}

// The listeners of one test, and the program that the configuration authorizes.
struct Listeners {
  explicit Listeners(const std::filesystem::path& folder)
      : program(folder / "service"),
        copied((std::filesystem::copy_file(SelfPath(), program), true)),
        open(SelfPath(), {"--listen", "tcp", std::to_string(kOpenPort)}),
        unlisted(SelfPath(), {"--listen", "tcp", std::to_string(kUnlisted)}),
        subnet(SelfPath(), {"--listen", "tcp", std::to_string(kSubnetPort)}),
        administrators(SelfPath(), {"--listen", "tcp", std::to_string(kAdministratorsPort)}),
        service(program, {"--listen", "tcp", std::to_string(kProgramPort)}) {}
  bool ready() const {
    return open.ready() && unlisted.ready() && subnet.ready() && administrators.ready() &&
           service.ready();
  }
  std::filesystem::path program;
  bool copied;
  Helper open, unlisted, subnet, administrators, service;
};

CommandResult Cli(const std::filesystem::path& folder, const std::string& command) {
  return Sh(std::string(PORTWRIGHT_CLI) + " --folder " + folder.string() + " " + command);
}

struct Expected {
  int port;
  bool reachable;
};

class HostFirewallChecks {
 public:
  // What the peer reaches, all at once, so that a failure names every port that is wrong.
  static std::string Wrong(HostFirewallLab& lab, const std::vector<Expected>& expected,
                           const std::function<bool(int)>& reachable) {
    (void)lab;
    std::string wrong;
    for (const auto& e : expected) {
      if (reachable(e.port) != e.reachable)
        wrong += std::to_string(e.port) + (e.reachable ? " closed; " : " open; ");
    }
    return wrong;
  }
};

const std::vector<Expected> kClosed = {{kOpenPort, false},
                                       {kUnlisted, false},
                                       {kSubnetPort, false},
                                       {kProgramPort, false},
                                       {kAdministratorsPort, true}};
const std::vector<Expected> kOpened = {{kOpenPort, true},
                                       {kUnlisted, false},
                                       {kSubnetPort, true},
                                       {kProgramPort, true},
                                       {kAdministratorsPort, true}};

// Ranges: ten consecutive UDP ports from anywhere and three from the local subnet, beside an
// administrator's own range that touches ours (firewalld joins touching ranges at run time).
constexpr int kRangeFirst = 6000;
constexpr int kRangeLast = 6009;
constexpr int kSplitPort = 6005;
constexpr int kSubnetRangeFirst = 6100;
constexpr int kSubnetRangeLast = 6102;
constexpr const char* kAdministratorsRange = "6010-6012/udp";
constexpr int kAdministratorsRangePort = 6011;

// Every line of the ranges, or only the line of the port in the middle (to clear it alone).
void WriteRangeConfig(const std::filesystem::path& folder, bool only_the_middle) {
  std::ofstream out(folder / "IPPortConfig.xml");
  out << "<Quorvel><FwAuthorizedApplication/><FwOpenPort>\n";
  for (int port = kRangeFirst; port <= kRangeLast; ++port) {
    if (only_the_middle && port != kSplitPort) continue;
    out << "<Line><Name>RTP " << port << "</Name><Port>" << port
        << "</Port><Protocol>udp</Protocol><Scope>all</Scope></Line>\n";
  }
  for (int port = kSubnetRangeFirst; port <= kSubnetRangeLast && !only_the_middle; ++port) {
    out << "<Line><Name>Local " << port << "</Name><Port>" << port
        << "</Port><Protocol>udp</Protocol><Scope>subnet</Scope></Line>\n";
  }
  out << "</FwOpenPort></Quorvel>\n";
}

// UDP listeners inside, at and just outside every range.
struct RangeListeners {
  static constexpr int kPorts[] = {
      kRangeFirst - 1,     kRangeFirst, kSplitPort - 1,           kSplitPort,
      kSplitPort + 1,      kRangeLast,  kAdministratorsRangePort, kSubnetRangeFirst + 1,
      kSubnetRangeLast + 1};
  RangeListeners() {
    for (const int port : kPorts) {
      listeners.push_back(std::make_unique<Helper>(
          SelfPath(), std::vector<std::string>{"--listen", "udp", std::to_string(port)}));
    }
  }
  bool ready() const {
    for (const auto& l : listeners) {
      if (!l->ready()) return false;
    }
    return true;
  }
  std::vector<std::unique_ptr<Helper>> listeners;
};

// Which of the listeners' ports let the peer's datagrams in, given the ports that should.
std::string WrongUdp(const std::string& peer, const std::string& host, const std::set<int>& open) {
  std::string wrong;
  for (const int port : RangeListeners::kPorts) {
    const bool reachable = UdpEchoes(peer, host, port);
    if (reachable != open.contains(port))
      wrong += std::to_string(port) + (reachable ? " open; " : " closed; ");
  }
  return wrong;
}

const std::set<int> kRangesClosed = {kAdministratorsRangePort};
const std::set<int> kRangesOpen = {kRangeFirst,          kSplitPort - 1, kSplitPort,
                                   kSplitPort + 1,       kRangeLast,     kAdministratorsRangePort,
                                   kSubnetRangeFirst + 1};
const std::set<int> kRangesSplit = {kRangeFirst, kSplitPort - 1,           kSplitPort + 1,
                                    kRangeLast,  kAdministratorsRangePort, kSubnetRangeFirst + 1};

class FirewalldHost : public FirewalldLab {
 protected:
  std::string Wrong(const std::vector<Expected>& expected) {
    return HostFirewallChecks::Wrong(*this, expected, [&](int port) { return Reachable(port); });
  }
};

TEST_F(FirewalldHost, CliOpensThroughFirewalldKeepsThroughAReloadAndClearsOnlyItsOwn) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Listeners listeners(folder);
  ASSERT_TRUE(listeners.ready());
  // The administrator's own opening, at run time and permanently.
  ASSERT_EQ(FirewallCmd("--permanent --add-port=7000/tcp").status, 0);
  ASSERT_EQ(FirewallCmd("--add-port=7000/tcp").status, 0);
  EXPECT_EQ(Wrong(kClosed), "");
  // Our own table from the time before firewalld ran, dropping everything it did not accept.
  ASSERT_EQ(Sh("nft add table inet portwright && nft 'add chain inet portwright input "
               "{ type filter hook input priority 0; policy drop; }'")
                .status,
            0);

  const auto configured = Cli(folder, "config-firewall");
  EXPECT_EQ(configured.status, 0) << configured.output;
  EXPECT_NE(configured.output.find("firewall backend: firewalld"), std::string::npos)
      << configured.output;
  EXPECT_EQ(Wrong(kOpened), "") << "after config-firewall:\n" << configured.output;
  EXPECT_NE(Sh("nft list table inet portwright").status, 0) << "our own table while firewalld runs";
  const auto services = FirewallCmd("--permanent --list-services").output;
  EXPECT_NE(services.find("portwright"), std::string::npos) << services;

  // A reload makes the permanent configuration the run-time one.
  ASSERT_EQ(FirewallCmd("--reload").status, 0);
  EXPECT_EQ(Wrong(kOpened), "") << "right after firewalld's reload";
  // The next operation after the reload works on what the reload left.
  const auto queried = Cli(folder, "query-firewall");
  EXPECT_EQ(queried.status, 0) << queried.output;
  EXPECT_EQ(Wrong(kOpened), "") << "after a query that followed the reload";

  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(Wrong(kClosed), "") << "after clear-firewall:\n" << cleared.output;
  EXPECT_EQ(FirewallCmd("--permanent --list-services").output.find("portwright"),
            std::string::npos);
  EXPECT_NE(FirewallCmd("--permanent --list-ports").output.find("7000/tcp"), std::string::npos);
  EXPECT_NE(FirewallCmd("--permanent --get-services").output.find("ssh"), std::string::npos);
  EXPECT_TRUE(Reachable(kAdministratorsPort));
  // And so it stays after the next reload.
  ASSERT_EQ(FirewallCmd("--reload").status, 0);
  EXPECT_EQ(Wrong(kClosed), "") << "after clear-firewall and a reload";
}

// The authorized program, run from its copy in `folder`, listening on kProgramPort; and any
// other program that listens there, which is never let in.
std::unique_ptr<Helper> Program(const std::filesystem::path& folder) {
  if (!std::filesystem::exists(folder / "service"))
    std::filesystem::copy_file(SelfPath(), folder / "service");
  return std::make_unique<Helper>(
      folder / "service",
      std::vector<std::string>{"--listen", "tcp", std::to_string(kProgramPort)});
}
std::unique_ptr<Helper> Stranger() {
  return std::make_unique<Helper>(
      SelfPath(), std::vector<std::string>{"--listen", "tcp", std::to_string(kProgramPort)});
}

std::string ReadLog(const std::filesystem::path& file) {
  return Sh("cat " + file.string()).output;
}

// keep --watch lets a program in when it starts listening and shuts it out when it stops,
// within the watch's deadline: what firewalld opened for it is closed again.
TEST_F(FirewalldHost, KeepWatchLetsAProgramInAndShutsItOutWhenItStops) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Helper open(SelfPath(), {"--listen", "tcp", std::to_string(kOpenPort)});
  ASSERT_TRUE(open.ready());
  const auto configured = Cli(folder, "config-firewall");
  ASSERT_EQ(configured.status, 0) << configured.output;
  ASSERT_TRUE(Reachable(kOpenPort));

  const auto log = folder_.path() / "watch.log";
  Daemon watch(
      {PORTWRIGHT_CLI, "--folder", folder.string(), "keep", "--watch", "--gateway-interval", "600"},
      log);
  ASSERT_TRUE(WaitFor([&] { return ReadLog(log).find("watching") != std::string::npos; },
                      std::chrono::seconds(30)))
      << ReadLog(log);
  // The watch looks every 0.4 s; firewalld takes a second or two per change.
  constexpr auto kDeadline = std::chrono::seconds(10);
  auto program = Program(folder);
  ASSERT_TRUE(program->ready());
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return Reachable(kProgramPort); }, kDeadline)) << ReadLog(log);
  std::cout << "let in after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";

  program.reset();
  const auto stranger = Stranger();
  ASSERT_TRUE(stranger->ready());
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return !Reachable(kProgramPort); }, kDeadline))
      << "the stopped program's port stays open\n"
      << ReadLog(log) << FirewallCmd("--list-all").output;
  std::cout << "shut out after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms\n";
  EXPECT_TRUE(Reachable(kOpenPort));
}

// CLEAR removes a program whose port it opened while it ran, and closes the port although
// the program no longer listens.
TEST_F(FirewalldHost, ClearingAProgramThatIsNotRunningClosesItsPort) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  ASSERT_EQ(FirewallCmd("--add-port=7000/tcp").status, 0);  // the administrator's, run time
  Helper administrators(SelfPath(), {"--listen", "tcp", std::to_string(kAdministratorsPort)});
  auto program = Program(folder);
  ASSERT_TRUE(program->ready() && administrators.ready());
  const auto configured = Cli(folder, "config-firewall");
  ASSERT_EQ(configured.status, 0) << configured.output;
  ASSERT_TRUE(Reachable(kProgramPort));

  program.reset();
  const auto stranger = Stranger();
  ASSERT_TRUE(stranger->ready());
  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_FALSE(Reachable(kProgramPort))
      << "the port of a program that was not running stays open after clear-firewall\n"
      << cleared.output << FirewallCmd("--list-all").output;
  EXPECT_TRUE(Reachable(kAdministratorsPort)) << "the administrator's run-time port";
  EXPECT_EQ(fw::ReadFirewalldRecord("/var/lib/portwright/firewalld-runtime"), fw::FirewalldRecord{})
      << "nothing of ours is open, so nothing is recorded (and the record says so)";
  ASSERT_EQ(FirewallCmd("--reload").status, 0);
  EXPECT_FALSE(Reachable(kProgramPort)) << "after firewalld's reload";
}

// The administrator's run-time opening of a port that the configuration lists too is never
// ours: CONFIG finds it open and records nothing for it, and clearing leaves it open, also once
// the last opening of ours is closed and the record holds nothing.
TEST_F(FirewalldHost, AnAdministratorsRunTimePortThatTheFileListsTooSurvivesClearing) {
  struct Case {
    const char* name;
    const char* lines;
  };
  const Case cases[] = {
      {"the only line",
       "<Line><Name>Admin</Name><Port>7000</Port><Protocol>tcp</Protocol><Scope>all</Scope>"
       "</Line>"},
      {"after a line of ours",
       "<Line><Name>Web</Name><Port>5000</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>"
       "<Line><Name>Admin</Name><Port>7000</Port><Protocol>tcp</Protocol><Scope>all</Scope>"
       "</Line>"},
  };
  Helper administrators(SelfPath(), {"--listen", "tcp", std::to_string(kAdministratorsPort)});
  Helper open(SelfPath(), {"--listen", "tcp", std::to_string(kOpenPort)});
  ASSERT_TRUE(administrators.ready() && open.ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = folder_.path() / "admin";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "IPPortConfig.xml")
        << "<Quorvel><FwOpenPort>" << c.lines << "</FwOpenPort></Quorvel>\n";
    ASSERT_EQ(FirewallCmd("--add-port=7000/tcp").status, 0);  // the administrator's, run time
    const auto configured = Cli(folder, "config-firewall");
    ASSERT_EQ(configured.status, 0) << configured.output;
    ASSERT_TRUE(Reachable(kAdministratorsPort));
    const auto cleared = Cli(folder, "clear-firewall");
    EXPECT_EQ(cleared.status, 0) << cleared.output;
    EXPECT_FALSE(Reachable(kOpenPort)) << "our own line is closed";
    EXPECT_TRUE(Reachable(kAdministratorsPort))
        << "clear-firewall closed the administrator's run-time port\n"
        << cleared.output << FirewallCmd("--list-all").output;
    EXPECT_NE(FirewallCmd("--list-ports").output.find("7000/tcp"), std::string::npos);
    // A second clearing, with the record empty, still leaves it.
    const auto again = Cli(folder, "clear-firewall");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(Reachable(kAdministratorsPort)) << again.output;
    ASSERT_EQ(FirewallCmd("--remove-port=7000/tcp").status, 0);
  }
}

// Consecutive ports are one range in firewalld (one entry of our service, one rich rule per
// prefix); clearing one port from the middle splits the range, and exactly the right ports let
// datagrams in at every step. The administrator's own range beside ours, which firewalld joins
// with ours at run time, stays open throughout.
TEST_F(FirewalldHost, ConsecutivePortsAreOneRangeThatClearingOnePortSplits) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  RangeListeners listeners;
  ASSERT_TRUE(listeners.ready());
  ASSERT_EQ(FirewallCmd(std::string("--permanent --add-port=") + kAdministratorsRange).status, 0);
  ASSERT_EQ(FirewallCmd(std::string("--add-port=") + kAdministratorsRange).status, 0);
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesClosed), "");

  WriteRangeConfig(folder, false);
  const auto configured = Cli(folder, "config-firewall");
  EXPECT_EQ(configured.status, 0) << configured.output;
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesOpen), "") << "after config-firewall";
  EXPECT_EQ(FirewallCmd("--permanent --service=portwright --get-ports").output, "6000-6009/udp\n");
  EXPECT_EQ(FirewallCmd("--permanent --service=portwright-local --get-ports").output,
            "6100-6102/udp\n");
  const auto rules = FirewallCmd("--list-rich-rules").output;
  EXPECT_NE(rules.find("port port=\"6100-6102\" protocol=\"udp\""), std::string::npos) << rules;

  WriteRangeConfig(folder, true);
  const auto split = Cli(folder, "clear-firewall");
  EXPECT_EQ(split.status, 0) << split.output;
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesSplit), "") << "after clearing port 6005";
  EXPECT_EQ(FirewallCmd("--permanent --service=portwright --get-ports").output,
            "6000-6004/udp 6006-6009/udp\n");
  // And so it stays after a reload, which builds the run time anew from the permanent part.
  ASSERT_EQ(FirewallCmd("--reload").status, 0);
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesSplit), "") << "after the reload";

  WriteRangeConfig(folder, false);
  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesClosed), "") << "after clear-firewall";
  EXPECT_NE(FirewallCmd("--permanent --list-ports").output.find(kAdministratorsRange),
            std::string::npos);
  EXPECT_NE(FirewallCmd("--list-ports").output.find(kAdministratorsRange), std::string::npos)
      << FirewallCmd("--list-ports").output;
}

// A change that firewalld refuses half-way (here its run-time part, which the bus refuses) is
// undone in firewalld's permanent configuration as well, and the failure says so: host and store
// never part, not even after firewalld's next reload.
struct HalfRefused {
  const char* member;    // refused by the bus
  const char* command;   // what portwright-cli then does
  int port;              // the port the change concerns
  bool open_afterwards;  // as the store keeps it
};

void PrintTo(const HalfRefused& c, std::ostream* os) {
  *os << c.member << " refused, then " << c.command;
}

class FirewalldRefusal : public FirewalldLab, public testing::WithParamInterface<HalfRefused> {
 protected:
  std::string Wrong(const std::vector<Expected>& expected) {
    return HostFirewallChecks::Wrong(*this, expected, [&](int port) { return Reachable(port); });
  }
};

TEST_P(FirewalldRefusal, LeavesFirewalldAsTheStoreDescribesIt) {
  const HalfRefused c = GetParam();
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Listeners listeners(folder);
  Helper added(SelfPath(), {"--listen", "tcp", "5003"});
  ASSERT_TRUE(listeners.ready() && added.ready());
  ASSERT_EQ(FirewallCmd("--permanent --add-port=7000/tcp").status, 0);
  ASSERT_EQ(FirewallCmd("--add-port=7000/tcp").status, 0);
  const auto configured = Cli(folder, "config-firewall");
  ASSERT_EQ(configured.status, 0) << configured.output;
  ASSERT_EQ(Wrong(kOpened), "");
  // The next configuration adds 5003/tcp.
  std::ofstream(folder / "IPPortConfig.xml") << R"(<Quorvel>
  <FwOpenPort>
    <Line><Name>Web</Name><Port>5000</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
    <Line><Name>More</Name><Port>5003</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>
  </FwOpenPort>
</Quorvel>
)";

  Refuse("org.fedoraproject.FirewallD1.zone", c.member);
  const auto refused = Cli(folder, c.command);
  Refuse("", "");
  EXPECT_NE(refused.output.find("firewalld was put back as it was before the change"),
            std::string::npos)
      << refused.output;
  const std::string port = std::to_string(c.port);
  const auto stored = Cli(folder, "query-firewall").output;
  EXPECT_EQ(stored.find("<Port>" + port + "</Port>") != std::string::npos, c.open_afterwards)
      << stored;
  const auto permanent = FirewallCmd("--permanent --service=portwright --get-ports").output;
  EXPECT_EQ(permanent.find(port + "/tcp") != std::string::npos, c.open_afterwards) << permanent;
  EXPECT_EQ(Reachable(c.port), c.open_afterwards) << "at run time";
  ASSERT_EQ(FirewallCmd("--reload").status, 0);
  EXPECT_EQ(Reachable(c.port), c.open_afterwards) << "after firewalld's reload";
  EXPECT_TRUE(Reachable(kAdministratorsPort));
}

INSTANTIATE_TEST_SUITE_P(Changes, FirewalldRefusal,
                         testing::Values(HalfRefused{"addPort", "config-firewall", 5003, false},
                                         HalfRefused{"removePort", "clear-firewall", kOpenPort,
                                                     true}),
                         [](const testing::TestParamInfo<HalfRefused>& info) {
                           return std::string(info.param.member) + "Refused";
                         });

// firewalld's name on the bus is seen from every network namespace; only the one whose
// ruleset holds its table is filtered by it.
TEST_F(FirewalldHost, ANamespaceThatFirewalldDoesNotFilterKeepsOurOwnTable) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  const std::string other = peer_ + "o";
  ASSERT_EQ(Sh("ip netns add " + other).status, 0);
  const auto configured = Sh("ip netns exec " + other + " " + std::string(PORTWRIGHT_CLI) +
                             " --folder " + folder.string() + " --verbose config-firewall");
  const auto table = Sh("ip netns exec " + other + " nft list table inet portwright");
  const auto services = FirewallCmd("--permanent --get-services").output;
  Sh("ip netns del " + other);
  EXPECT_EQ(configured.status, 0) << configured.output;
  // Our own table is no news: it is told with --verbose only.
  EXPECT_NE(configured.output.find("firewall backend: nftables"), std::string::npos)
      << configured.output;
  EXPECT_EQ(table.status, 0) << table.output;
  EXPECT_EQ(services.find("portwright"), std::string::npos) << services;
}

TEST_F(FirewalldHost, SwitchesThatFirewalldDoesNotHaveAreRefusedWithAReason) {
  auto factory = CreateLinuxFirewall(
      LinuxFirewallOptions{.store_path = folder_.path() / "state" / "firewall.xml",
                           .applier = nullptr,
                           .projection = fw::CreateHostProjection({})});
  auto profile = factory->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_TRUE(profile->FirewallEnabled());
  profile->SetFirewallEnabled(true);
  profile->SetExceptionsNotAllowed(false);
  for (const auto& change :
       std::vector<std::function<void()>>{[&] { profile->SetFirewallEnabled(false); },
                                          [&] { profile->SetExceptionsNotAllowed(true); }}) {
    try {
      change();
      ADD_FAILURE() << "a switch that firewalld does not have was changed";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kNotImplemented);
      EXPECT_NE(failure.description().find("firewalld"), std::string::npos)
          << failure.description();
    }
  }
  EXPECT_TRUE(profile->FirewallEnabled());
  EXPECT_FALSE(profile->ExceptionsNotAllowed());
}

// firewalld with its iptables backend has no table inet firewalld; it filters all the same, so
// our entries go through it and our own table goes.
class FirewalldIptablesHost : public FirewalldLab,
                              public testing::WithParamInterface<FirewalldLab::Backend> {
 protected:
  FirewalldIptablesHost() : FirewalldLab(GetParam()) {}
  std::string Wrong(const std::vector<Expected>& expected) {
    return HostFirewallChecks::Wrong(*this, expected, [&](int port) { return Reachable(port); });
  }
};

TEST_P(FirewalldIptablesHost, IsFoundAndTakesOurEntries) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Listeners listeners(folder);
  ASSERT_TRUE(listeners.ready());
  ASSERT_EQ(FirewallCmd("--permanent --add-port=7000/tcp").status, 0);
  ASSERT_EQ(FirewallCmd("--add-port=7000/tcp").status, 0);
  const auto listing = Sh("nft list ruleset").output;
  EXPECT_EQ(listing.find("table inet firewalld"), std::string::npos) << listing;
  EXPECT_EQ(Wrong(kClosed), "");

  const auto configured = Cli(folder, "config-firewall");
  EXPECT_EQ(configured.status, 0) << configured.output;
  EXPECT_NE(configured.output.find("firewall backend: firewalld"), std::string::npos)
      << configured.output;
  EXPECT_EQ(Wrong(kOpened), "") << "after config-firewall:\n" << configured.output;
  EXPECT_NE(Sh("nft list table inet portwright").status, 0) << "our own table while firewalld runs";

  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(Wrong(kClosed), "") << "after clear-firewall:\n" << cleared.output;
}

INSTANTIATE_TEST_SUITE_P(Backends, FirewalldIptablesHost,
                         testing::Values(FirewalldLab::Backend::kIptablesNft,
                                         FirewalldLab::Backend::kIptablesLegacy),
                         [](const testing::TestParamInfo<FirewalldLab::Backend>& info) {
                           return info.param == FirewalldLab::Backend::kIptablesNft
                                      ? std::string("IptablesNft")
                                      : std::string("IptablesLegacy");
                         });

class UfwHost : public UfwLab {
 protected:
  std::string Wrong(const std::vector<Expected>& expected) {
    return HostFirewallChecks::Wrong(*this, expected, [&](int port) { return Reachable(port); });
  }
  static std::string UserRules() {
    return Sh("cat /etc/ufw/user.rules /etc/ufw/user6.rules").output;
  }
};

TEST_F(UfwHost, CliOpensThroughUfwAndClearsOnlyItsOwn) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Listeners listeners(folder);
  ASSERT_TRUE(listeners.ready());
  ASSERT_EQ(Ufw("allow 7000/tcp").status, 0);
  EXPECT_EQ(Wrong(kClosed), "");

  const auto configured = Cli(folder, "config-firewall");
  EXPECT_EQ(configured.status, 0) << configured.output;
  EXPECT_NE(configured.output.find("firewall backend: ufw"), std::string::npos)
      << configured.output;
  EXPECT_EQ(Wrong(kOpened), "") << "after config-firewall:\n" << configured.output;
  EXPECT_NE(Sh("nft list table inet portwright").status, 0) << "our own table while ufw runs";
  // ufw's own files keep them for its next start.
  const auto rules = UserRules();
  for (const char* profile : {"portwright-tcp-5000", "portwright-tcp-5002", "portwright-tcp-5100"})
    EXPECT_NE(rules.find(profile), std::string::npos) << profile << "\n" << rules;

  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(Wrong(kClosed), "") << "after clear-firewall:\n" << cleared.output;
  const auto after = UserRules();
  EXPECT_EQ(after.find("portwright"), std::string::npos) << after;
  EXPECT_NE(after.find("7000"), std::string::npos) << after;
}

// Consecutive ports are one ufw rule of one profile (ports=FIRST:LAST/udp); clearing one port
// from the middle deletes that rule and adds the two that remain, and exactly the right ports
// let datagrams in at every step. The administrator's own range is never touched.
TEST_F(UfwHost, ConsecutivePortsAreOneRangeThatClearingOnePortSplits) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  RangeListeners listeners;
  ASSERT_TRUE(listeners.ready());
  ASSERT_EQ(Ufw("allow 6010:6012/udp").status, 0);
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesClosed), "");
  const auto ours = [&] {
    std::string lines;
    std::istringstream added(Ufw("show added").output);
    for (std::string line; std::getline(added, line);) {
      // The IPv4 rules; the local subnet's IPv6 link-local prefix gets the same rules.
      if (line.find("portwright-") != std::string::npos && line.find("fe80::") == std::string::npos)
        lines += line + "\n";
    }
    return lines;
  };

  WriteRangeConfig(folder, false);
  const auto configured = Cli(folder, "config-firewall");
  EXPECT_EQ(configured.status, 0) << configured.output;
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesOpen), "") << "after config-firewall";
  EXPECT_EQ(ours(),
            "ufw allow portwright-udp-6000-6009\n"
            "ufw allow from 10.66.1.0/24 to any app portwright-udp-6100-6102\n");

  WriteRangeConfig(folder, true);
  const auto split = Cli(folder, "clear-firewall");
  EXPECT_EQ(split.status, 0) << split.output;
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesSplit), "") << "after clearing port 6005";
  EXPECT_EQ(ours(),
            "ufw allow from 10.66.1.0/24 to any app portwright-udp-6100-6102\n"
            "ufw allow portwright-udp-6000-6004\n"
            "ufw allow portwright-udp-6006-6009\n");

  WriteRangeConfig(folder, false);
  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(WrongUdp(peer_, kHost, kRangesClosed), "") << "after clear-firewall";
  EXPECT_EQ(ours(), "");
  EXPECT_NE(Ufw("show added").output.find("ufw allow 6010:6012/udp"), std::string::npos);
}

// A rule of the administrator's own that names a profile portwright-* (from a profile file of
// their own) is not ours: every change goes on around it, it is told once, stays as it is, and
// our profile file stays one that ufw can read.
TEST_F(UfwHost, ARuleOfSomeoneElsesThatNamesOurProfilesStopsNothing) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Listeners listeners(folder);
  ASSERT_TRUE(listeners.ready());
  std::ofstream("/etc/ufw/applications.d/site")
      << "[portwright-web]\ntitle=Site\ndescription=the site's own\nports=7000/tcp\n";
  const auto allowed = Ufw("allow portwright-web");
  ASSERT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_EQ(Wrong(kClosed), "");
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string told = "is not one of Portwright's rules";

  const auto configured = Cli(folder, "config-firewall");
  EXPECT_EQ(configured.status, 0) << configured.output;
  EXPECT_EQ(configured.output.find("passed over"), std::string::npos) << configured.output;
  EXPECT_EQ(count(configured.output, told), 1u) << configured.output;
  EXPECT_EQ(Wrong(kOpened), "") << "after config-firewall:\n" << configured.output;
  const auto profiles = Sh("cat /etc/ufw/applications.d/portwright").output;
  EXPECT_EQ(profiles.find("web"), std::string::npos) << profiles;
  const auto info = Ufw("app info portwright-tcp-5000");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(Ufw("app list").status, 0);

  const auto kept = Cli(folder, "keep");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_EQ(count(kept.output, told), 1u) << kept.output;

  const auto cleared = Cli(folder, "clear-firewall");
  EXPECT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(cleared.output.find("passed over"), std::string::npos) << cleared.output;
  EXPECT_EQ(Wrong(kClosed), "") << "after clear-firewall:\n" << cleared.output;
  const auto added = Ufw("show added").output;
  EXPECT_NE(added.find("ufw allow portwright-web"), std::string::npos) << added;
  EXPECT_EQ(added.find("portwright-tcp"), std::string::npos) << added;
}

// ufw in place of the real one: it notes its signal state, then does what the real one does.
constexpr const char* kSignalLog = "/run/ufw-signals";
void WrapUfw(const std::string& before_real) {
  ASSERT_EQ(Sh("mv /usr/sbin/ufw /usr/sbin/ufw.real").status, 0);
  std::ofstream("/usr/sbin/ufw") << "#!/bin/sh\n"
                                 << before_real << "\nexec /usr/sbin/ufw.real \"$@\"\n";
  ASSERT_EQ(Sh("chmod 755 /usr/sbin/ufw").status, 0);
}

// keep --watch holds its stop signals; ufw, which it runs, must be stoppable all the same.
TEST_F(UfwHost, UfwStartsWithNoSignalBlockedOrIgnoredUnderKeepWatch) {
  const auto folder = folder_.path() / "app";
  std::filesystem::create_directories(folder);
  WriteConfig(folder);
  Listeners listeners(folder);
  ASSERT_TRUE(listeners.ready());
  ASSERT_EQ(Cli(folder, "config-firewall").status, 0);
  WrapUfw(std::string("grep -E '^(SigBlk|SigIgn):' /proc/$$/status | tr '\\n\\t' '  ' >> ") +
          kSignalLog + "; echo >> " + kSignalLog);
  {
    Daemon watch({PORTWRIGHT_CLI, "--folder", folder.string(), "keep", "--watch",
                  "--gateway-interval", "600"},
                 folder_.path() / "watch.log");
    EXPECT_TRUE(
        WaitFor([] { return std::filesystem::exists(kSignalLog); }, std::chrono::seconds(30)))
        << Sh("cat " + (folder_.path() / "watch.log").string()).output;
  }
  std::ifstream log(kSignalLog);
  std::string line;
  int runs = 0;
  while (std::getline(log, line)) {
    ++runs;
    // Signals 1 to 31; the C library sets up its own real-time ones in every program.
    EXPECT_NE(line.find("SigBlk: 0000000000000000 "), std::string::npos) << line;
    const auto ignored = line.substr(line.find("SigIgn: ") + 8, 16);
    EXPECT_EQ(std::stoul(ignored, nullptr, 16) & 0x7fffffffUL, 0UL) << line;
  }
  EXPECT_GT(runs, 0);
}

// A ufw that never ends is stopped at the deadline, with what it started, and the change fails
// saying so.
TEST_F(UfwHost, AUfwThatDoesNotEndIsStoppedWithEverythingItStarted) {
  const std::string pid_file = (folder_.path() / "background.pid").string();
  WrapUfw("sleep 300 & echo $! > " + pid_file + "; exec sleep 300");
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{
      .store_path = folder_.path() / "state" / "firewall.xml",
      .applier = nullptr,
      .projection = fw::CreateUfwProjection(nullptr, std::chrono::seconds(2))});
  auto port = factory->CreateOpenPort();
  port->SetName("Web");
  port->SetPort("5000");
  const auto started = std::chrono::steady_clock::now();
  try {
    factory->CreateManager()->LocalPolicy()->CurrentProfile()->GloballyOpenPorts()->Add(*port);
    ADD_FAILURE() << "a change through a ufw that never ended succeeded";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kTimeout) << failure.description();
    EXPECT_NE(failure.description().find("did not end within 2 seconds"), std::string::npos)
        << failure.description();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  int background = 0;
  std::ifstream(pid_file) >> background;
  ASSERT_GT(background, 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto state = Sh("ps -o stat= -p " + std::to_string(background)).output;
        return state.empty() || state[0] == 'Z';
      },
      std::chrono::seconds(5)))
      << "what ufw started outlived it";
}

}  // namespace
}  // namespace portwright::lab
