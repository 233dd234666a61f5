#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the kernel holds, read from a libnftables JSON listing of the whole ruleset: our own
// table as far as the store's projection can be compared with it, and the other tables whose
// input-hook chains can drop incoming packets before or after ours accepts them.
namespace portwright::fw {

// A base chain of another table on the input hook that can drop a packet.
struct DroppingChain {
  std::string family, table, chain;
  std::string why;  // "its policy is drop", "a rule in chain X drops or rejects"
  bool operator==(const DroppingChain&) const = default;
};

struct KernelView {
  bool has_our_table = false;
  std::optional<std::uint64_t> fingerprint;  // the one element of our set `fingerprint`
  std::map<std::string, std::set<std::uint16_t>> port_sets;  // our sets but the fingerprint
  // Our chains and rules as listed, in the form of Ruleset::outline.
  std::vector<std::string> outline;
  std::vector<DroppingChain> dropping;  // in the listing's order
};

// Reads a listing (`list ruleset` with JSON output). Throws Failure (kInvalidData) when it is
// not such a listing.
KernelView InspectRuleset(std::string_view json);

// The kernel's ruleset as a JSON listing, through libnftables; needs CAP_NET_ADMIN.
std::string ListKernelRuleset();

}  // namespace portwright::fw
