#pragma once

#include <string>
#include <vector>

// The prefixes of this host's own interfaces, which "local subnet" means.
namespace portwright::fw {

struct Prefix {
  bool ipv6 = false;
  std::string network;  // the network address in canonical text form (inet_ntop)
  int length = 0;
  bool operator==(const Prefix&) const = default;
  auto operator<=>(const Prefix&) const = default;
};

// The network prefixes of every interface but loopback in the caller's network namespace,
// without duplicates and without prefixes that a shorter one already covers. Throws Failure
// when the interfaces cannot be read.
std::vector<Prefix> LocalSubnetPrefixes();

// Normalises a prefix list: host bits cleared, duplicates and covered prefixes dropped.
std::vector<Prefix> NormalisePrefixes(const std::vector<Prefix>& prefixes);

}  // namespace portwright::fw
