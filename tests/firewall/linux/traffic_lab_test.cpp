// Real connections between the namespace of this test binary (the host whose firewall is
// under test, 10.77.1.1) and two namespaces of ours: a router on the same subnet (10.77.1.2)
// and a host beyond it (10.77.2.2).
#include <unistd.h>

#include "firewall_lab_fixture.h"

namespace portwright::lab {
namespace {

// The IP protocol numbers, which the port entries take as they are.
constexpr std::int16_t kTcp = 6;
constexpr std::int16_t kUdp = 17;
constexpr const char* kHost = "10.77.1.1";

class TrafficLab : public FirewallLab {
 protected:
  void SetUp() override {
    FirewallLab::SetUp();
    // Returning early leaves router_ empty, which tells TearDown that there is no lab to remove.
    if (IsSkipped() || HasFatalFailure()) return;
    // Namespaces left by a run of ours that was killed before its tear-down.
    Sh("for ns in $(ip netns list | grep -o '^pwfw[0-9]*[rf]'); do pid=${ns#pwfw}; pid=${pid%?};"
       " [ -d /proc/$pid ] || ip netns del $ns; done");
    const std::string id = "pwfw" + std::to_string(::getpid());
    // Both names are set before any command runs, so TearDown also clears a lab that was only half
    // built.
    router_ = id + "r";
    far_ = id + "f";
    const auto r =
        Sh("set -e; ip netns add " + router_ + "; ip netns add " + far_ +
           "; ip link add h0 type veth peer name r0 netns " + router_ +
           "; ip addr add 10.77.1.1/24 dev h0; ip link set h0 up"
           "; ip netns exec " +
           router_ +
           " sh -ec 'ip link set lo up; ip addr add 10.77.1.2/24 dev r0; ip link set r0 up;"
           " sysctl -qw net.ipv4.ip_forward=1; ip link add r1 type veth peer name f0 netns " +
           far_ +
           "; ip addr add 10.77.2.1/24 dev r1; ip link set r1 up'"
           "; ip netns exec " +
           far_ +
           " sh -ec 'ip link set lo up; ip addr add 10.77.2.2/24 dev f0; ip link set f0 up;"
           " ip route add default via 10.77.2.1'"
           "; ip route add 10.77.2.0/24 via 10.77.1.2");
    ASSERT_EQ(r.status, 0) << r.output;
  }

  void TearDown() override {
    // The commands are separated by semicolons without "set -e", so one that fails does not keep
    // the others from running.
    if (!router_.empty())
      Sh("ip netns del " + router_ + "; ip netns del " + far_ + "; ip link del h0");
    FirewallLab::TearDown();
  }

  struct Probe {
    const char* from;  // "router" or "far"
    int port;
    bool udp;
    bool reachable;
  };

  void ExpectReachability(const std::vector<Probe>& probes) {
    for (const auto& p : probes) {
      // Any value other than "router" selects the far host.
      const std::string& ns = std::string(p.from) == "router" ? router_ : far_;
      const bool reached = p.udp ? UdpEchoes(ns, kHost, p.port) : TcpConnects(ns, kHost, p.port);
      EXPECT_EQ(reached, p.reachable) << (p.udp ? "udp " : "tcp ") << p.port << " from " << p.from;
    }
  }

  std::string router_, far_;
};

TEST_F(TrafficLab, OnlyListedPortsAreReachableAndLocalSubnetStopsAtTheRouter) {
  // The listeners are this same binary, started in a mode that its arguments choose.
  Helper open_any(SelfPath(), {"--listen", "tcp", "5000"});
  Helper unlisted(SelfPath(), {"--listen", "tcp", "5001"});
  Helper open_local(SelfPath(), {"--listen", "tcp", "5002"});
  Helper open_udp(SelfPath(), {"--listen", "udp", "5004"});
  ASSERT_TRUE(open_any.ready() && unlisted.ready() && open_local.ready() && open_udp.ready());
  // Port 5001 answers while no rules of this test are in force. Otherwise a broken link could be
  // taken for a working firewall in the negative probes below.
  ASSERT_TRUE(TcpConnects(far_, kHost, 5001)) << "the lab itself must carry traffic";

  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  profile->SetExceptionsNotAllowed(false);
  auto ports = profile->GloballyOpenPorts();
  ports->Add(*NewPort("any", "5000", kTcp, 0));
  ports->Add(*NewPort("local", "5002", kTcp, 1));
  ports->Add(*NewPort("udp", "5004", kUdp, 0));
  ExpectReachability({
      {"router", 5000, false, true},
      {"router", 5001, false, false},
      {"router", 5002, false, true},
      {"router", 5004, true, true},
      {"far", 5000, false, true},
      {"far", 5001, false, false},
      {"far", 5002, false, false},
  });
}

TEST_F(TrafficLab, AuthorizedProgramIsReachableAndAnotherIsNot) {
  // Programs are told apart by path, so two copies of one binary count as different programs.
  // Their contents are identical, which leaves the path as the only reason for a different
  // outcome.
  const auto authorized = folder_.path() / "authorized";
  const auto other = folder_.path() / "other";
  std::filesystem::copy_file(SelfPath(), authorized);
  std::filesystem::copy_file(SelfPath(), other);
  Helper a(authorized, {"--listen", "tcp", "5100"});
  Helper b(other, {"--listen", "tcp", "5101"});
  ASSERT_TRUE(a.ready() && b.ready());

  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  profile->AuthorizedApplications()->Add(*NewApp("authorized", authorized.string(), 0));
  ExpectReachability({{"far", 5100, false, true}, {"far", 5101, false, false}});
}

// The table follows a program's sockets when the store is kept in step, with no change of the
// store in between.
TEST_F(TrafficLab, KeepLetsInAProgramThatStartedListeningAfterTheTableWasApplied) {
  const auto program = folder_.path() / "late";
  std::filesystem::copy_file(SelfPath(), program);
  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  // Authorized while nothing listens yet, so the table applied here holds no port for this
  // program.
  profile->AuthorizedApplications()->Add(*NewApp("late", program.string(), 0));
  {
    // The helper lives until the end of this block; the check after it relies on the program
    // having ended there.
    Helper late(program, {"--listen", "tcp", "5200"});
    ASSERT_TRUE(late.ready());
    ExpectReachability({{"far", 5200, false, false}});
    // The returned text says what was brought up to date. It is empty when the table already
    // matched, as the second call shows.
    const std::string applied = KeepLinuxFirewall(store_);
    EXPECT_NE(applied.find("listening programs"), std::string::npos) << applied;
    ExpectReachability({{"far", 5200, false, true}});
    EXPECT_EQ(KeepLinuxFirewall(store_), "");
  }
  EXPECT_NE(KeepLinuxFirewall(store_), "") << "the program has ended";
  // The port must leave the table together with the program, or whatever listened on 5200 next
  // would be let in.
  EXPECT_EQ(PortRules("authorized programs"), std::vector<std::string>{});
}

TEST_F(TrafficLab, ExceptionsNotAllowedClosesThemAll) {
  const auto program = folder_.path() / "program";
  std::filesystem::copy_file(SelfPath(), program);
  Helper port(SelfPath(), {"--listen", "tcp", "5000"});
  Helper app(program, {"--listen", "tcp", "5100"});
  // Stands in for the UPnP service on its TCP port, which opens only to the local subnet. That is
  // why this test probes from the router.
  Helper upnp(SelfPath(), {"--listen", "tcp", "2869"});
  ASSERT_TRUE(port.ready() && app.ready() && upnp.ready());

  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  profile->GloballyOpenPorts()->Add(*NewPort("port", "5000", kTcp, 0));
  profile->AuthorizedApplications()->Add(*NewApp("program", program.string(), 0));
  auto services = profile->Services()->Enumerate();
  while (auto s = services->Next()) {
    if (s->Type() == 1) s->SetEnabled(true);
  }
  // Checking first that all three are reachable shows that the switch below is what closes them.
  ExpectReachability({{"router", 5000, false, true},
                      {"router", 5100, false, true},
                      {"router", 2869, false, true}});
  profile->SetExceptionsNotAllowed(true);
  ExpectReachability({{"router", 5000, false, false},
                      {"router", 5100, false, false},
                      {"router", 2869, false, false}});
}

TEST_F(TrafficLab, GatewayDiscoveryAnswersArriveWithTheFirewallOn) {
  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  // With exceptions off, no listed port or service can be what lets the answer in.
  profile->SetExceptionsNotAllowed(true);
  {
    // An SSDP search goes to a multicast address but is answered from the gateway's own, so
    // connection tracking does not see the answer as a reply. It needs a rule of its own, which
    // matches source port 1900.
    Helper gateway(SelfPath(), {"--ssdp-responder", "10.77.1.2", "1900"}, router_);
    ASSERT_TRUE(gateway.ready());
    EXPECT_TRUE(SsdpAnswered(kHost));
  }
  {
    // Same answer from another port: nothing but the SSDP rule let the first one in.
    Helper gateway(SelfPath(), {"--ssdp-responder", "10.77.1.2", "1901"}, router_);
    ASSERT_TRUE(gateway.ready());
    EXPECT_FALSE(SsdpAnswered(kHost));
  }
}

}  // namespace
}  // namespace portwright::lab
