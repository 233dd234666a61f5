#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "firewall/linux/host_interfaces.h"
#include "firewall/linux/nft_ruleset.h"
#include "firewall/linux/policy_store.h"

// What a policy opens, as ports: the form in which another firewall that already filters the
// host (firewalld, ufw) takes Portwright's entries.
namespace portwright::fw {

// A protocol ("tcp" or "udp") and a port.
using PortKey = std::pair<std::string, std::uint16_t>;

struct PortOpenings {
  std::set<PortKey> everywhere;    // from any address
  std::set<PortKey> local_subnet;  // from the host's own prefixes only
  std::vector<Prefix> local_prefixes;
  bool operator==(const PortOpenings&) const = default;
};

// The open ports, the enabled services' ports and the authorized programs' listening ports
// of `policy`; nothing when exceptions are not allowed. A port open everywhere is not also
// listed for the local subnet.
PortOpenings OpeningsOf(const Policy& policy, const HostFacts& facts);

}  // namespace portwright::fw
