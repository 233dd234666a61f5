#pragma once

#include <map>
#include <string>
#include <vector>

#include "firewall/host_interfaces.h"
#include "firewall/listening_sockets.h"
#include "firewall/policy_store.h"

// The projection of the policy onto the kernel: the table `inet portwright` as one
// libnftables JSON batch. Only numbers, addresses and our own fixed comments enter it; names,
// program paths and descriptions stay in the store.
namespace portwright::fw {

inline constexpr const char* kTableFamily = "inet";
inline constexpr const char* kTableName = "portwright";

// What the host looks like at apply time.
struct HostFacts {
  std::vector<Prefix> local_prefixes;  // "local subnet"
  // The listening ports of each authorized program, keyed by the program path as stored.
  std::map<std::string, ListeningPorts> program_ports;
};

// One transaction that replaces the table whole: add table (so that the delete cannot fail
// on a host without it), delete table, then the table, its input chain and its rules.
std::string RenderRuleset(const Policy& policy, const HostFacts& facts);

}  // namespace portwright::fw
