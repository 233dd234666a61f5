#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firewall/linux/host_interfaces.h"
#include "firewall/linux/listening_sockets.h"
#include "firewall/linux/policy_store.h"

// The projection of the policy onto the kernel: the table `inet portwright` as libnftables
// JSON batches. Only numbers, addresses and our own fixed names and comments enter it; names,
// program paths and descriptions stay in the store.
namespace portwright::fw {

inline constexpr const char* kTableFamily = "inet";
inline constexpr const char* kTableName = "portwright";

// What the host looks like at apply time.
struct HostFacts {
  std::vector<Prefix> local_prefixes;  // "local subnet"
  // The listening ports of each authorized program, keyed by the program path as stored.
  std::map<std::string, ListeningPorts> program_ports;
  bool operator==(const HostFacts&) const = default;
};

// A rendered table. The ports of the exceptions live in named sets, kept apart from the rest
// so that a change of ports alone can reach the kernel as a change of set elements: the
// kernel's and libnftables' cost then follows the size of the change, not of the table.
struct Ruleset {
  std::string shape;  // the commands that build the table with its sets empty
  std::map<std::string, std::set<std::uint16_t>> port_sets;  // set name -> ports, none empty
  // The chains and rules of the shape, one line each as a listing of the table shows them:
  // "chain input drop", "rule input established" (by the rule's comment).
  std::vector<std::string> outline;
  bool operator==(const Ruleset&) const = default;

  // A digest of the whole table; the table holds it as an element of the set `fingerprint`.
  std::uint64_t Fingerprint() const;
};

// The table for a policy and the host as it is.
Ruleset RenderTable(const Policy& policy, const HostFacts& facts);

// One transaction that replaces the table whole: add table (so that the delete cannot fail
// on a host without it), delete table, then the table, its sets, input chain and rules.
std::string ReplaceBatch(const Ruleset& table);

// One transaction that turns the table `from` into `to` by adding and deleting set elements;
// it first deletes `from`'s fingerprint, so the kernel refuses all of it unless it holds
// `from`. Nothing when the two differ in more than set elements.
std::optional<std::string> UpdateBatch(const Ruleset& from, const Ruleset& to);

// ReplaceBatch(RenderTable(policy, facts)).
std::string RenderRuleset(const Policy& policy, const HostFacts& facts);

}  // namespace portwright::fw
