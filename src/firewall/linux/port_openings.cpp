/*
 * Flattens a policy into protocol and port pairs, split by whether they are reachable from
 * anywhere or only from the host's own prefixes. Enabled services, port entries and programs all
 * go through one insert helper, so duplicates merge in the sets. Overlap between the two sets is
 * removed last.
 */
#include "firewall/linux/port_openings.h"

namespace portwright::fw {

PortOpenings OpeningsOf(const Policy& policy, const HostFacts& facts) {
  PortOpenings openings;
  openings.local_prefixes = facts.local_prefixes;
  if (policy.exceptions_not_allowed) return openings;
  auto add = [&](std::int32_t scope, std::int32_t protocol, std::uint16_t port) {
    PortKey key{protocol == kProtocolUdp ? "udp" : "tcp", port};
    (scope == kScopeLocalSubnet ? openings.local_subnet : openings.everywhere).insert(key);
  };
  for (const auto& s : policy.services) {
    if (!s.enabled) continue;
    switch (s.type) {
      case kServiceFileAndPrint:
        for (std::uint16_t port : {137, 138}) add(kScopeLocalSubnet, kProtocolUdp, port);
        for (std::uint16_t port : {139, 445}) add(kScopeLocalSubnet, kProtocolTcp, port);
        break;
      case kServiceUpnp:
        add(kScopeLocalSubnet, kProtocolUdp, 1900);
        add(kScopeLocalSubnet, kProtocolTcp, 2869);
        break;
      case kServiceRemoteDesktop:
        add(kScopeAll, kProtocolTcp, 3389);
        break;
      default:
        break;
    }
  }
  for (const auto& p : policy.ports) {
    if (p.enabled && p.port >= 1 && p.port <= 65535) {
      add(p.scope, p.protocol, static_cast<std::uint16_t>(p.port));
    }
  }
  for (const auto& a : policy.applications) {
    if (!a.enabled) continue;
    const auto found = facts.program_ports.find(a.path);
    // A program without recorded ports in the host facts opens nothing.
    if (found == facts.program_ports.end()) continue;
    for (auto port : found->second.tcp) add(a.scope, kProtocolTcp, port);
    for (auto port : found->second.udp) add(a.scope, kProtocolUdp, port);
  }
  // Must follow all sources, since a later one can widen an earlier one: TCP 445 from file sharing
  // plus a TCP 445 entry for all addresses leaves only the latter.
  for (const auto& key : openings.everywhere) openings.local_subnet.erase(key);
  return openings;
}

}  // namespace portwright::fw
