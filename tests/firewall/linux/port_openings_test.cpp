// What another firewall (firewalld, ufw) is given for a policy: pure, no privilege needed.
#include <gtest/gtest.h>

#include "firewall/linux/port_openings.h"

namespace portwright::fw {
namespace {

// A port belongs in at most one of the two expected sets, since being open everywhere already
// includes the local subnet.
struct Case {
  const char* what;
  Policy policy;
  std::set<PortKey> everywhere;
  std::set<PortKey> local_subnet;
};

Policy WithPorts(std::vector<PortRecord> ports) {
  Policy p = DefaultPolicy();
  p.ports = std::move(ports);
  return p;
}

PortRecord Port(std::int32_t port, std::int32_t protocol, std::int32_t scope, bool enabled = true) {
  PortRecord r;
  r.port = port;
  r.protocol = protocol;
  r.scope = scope;
  r.enabled = enabled;
  return r;
}

Policy WithUpnp(bool exceptions_not_allowed) {
  Policy p = DefaultPolicy();
  // Assigns every service, not just the UPnP one, so nothing that the default policy enables can
  // add ports to the result.
  for (auto& s : p.services) s.enabled = s.type == kServiceUpnp;
  p.exceptions_not_allowed = exceptions_not_allowed;
  return p;
}

Policy WithProgram(std::int32_t scope) {
  Policy p = DefaultPolicy();
  ApplicationRecord a;
  a.path = "/opt/app/server";
  a.scope = scope;
  p.applications.push_back(a);
  // This program has no entry in the host facts below, so being authorized without listening must
  // open nothing.
  ApplicationRecord idle;
  idle.path = "/opt/app/idle";
  p.applications.push_back(idle);
  return p;
}

TEST(PortOpenings, FollowThePolicyAndTheProgramsListeningPorts) {
  // Port 0 stands for an unset port and is skipped even though its record is enabled. Port 9000 is
  // listed with both scopes, and the wider one wins whatever the order of the records.
  const std::vector<Case> cases = {
      {"nothing", DefaultPolicy(), {}, {}},
      {"ports by scope",
       WithPorts(
           {Port(8080, kProtocolTcp, kScopeAll), Port(5353, kProtocolUdp, kScopeLocalSubnet)}),
       {{"tcp", 8080}},
       {{"udp", 5353}}},
      {"disabled and unset ports open nothing",
       WithPorts({Port(8080, kProtocolTcp, kScopeAll, false), Port(0, kProtocolTcp, kScopeAll)}),
       {},
       {}},
      {"a port open everywhere is not also local",
       WithPorts(
           {Port(9000, kProtocolTcp, kScopeLocalSubnet), Port(9000, kProtocolTcp, kScopeAll)}),
       {{"tcp", 9000}},
       {}},
      {"UPnP framework service", WithUpnp(false), {}, {{"udp", 1900}, {"tcp", 2869}}},
      {"exceptions not allowed", WithUpnp(true), {}, {}},
      {"a program's listening ports", WithProgram(kScopeAll), {{"tcp", 7000}, {"udp", 7001}}, {}},
      {"a local program", WithProgram(kScopeLocalSubnet), {}, {{"tcp", 7000}, {"udp", 7001}}},
  };
  HostFacts facts;
  facts.local_prefixes = {Prefix{false, "10.1.0.0", 16}};
  // The key has to equal the path in WithProgram, as that is how a program finds its ports. The
  // first set is TCP and the second UDP, giving {"tcp", 7000} and {"udp", 7001}.
  facts.program_ports["/opt/app/server"] = ListeningPorts{{7000}, {7001}};
  for (const auto& c : cases) {
    const auto o = OpeningsOf(c.policy, facts);
    EXPECT_EQ(o.everywhere, c.everywhere) << c.what;
    EXPECT_EQ(o.local_subnet, c.local_subnet) << c.what;
    // The prefixes are handed on unchanged, even when the policy opens nothing.
    EXPECT_EQ(o.local_prefixes, facts.local_prefixes) << c.what;
  }
}

}  // namespace
}  // namespace portwright::fw
