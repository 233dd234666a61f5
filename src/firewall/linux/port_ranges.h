#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/linux/port_openings.h"

// Consecutive ports of one protocol as one range: the form in which ufw and firewalld take
// many ports in one rule. Portwright's entries stay single ports; ranges are only how the host
// firewall is told, so a set of ports and its ranges always say the same.
namespace portwright::fw {

struct PortRange {
  std::string protocol;  // "tcp" or "udp"
  std::uint16_t first = 0;
  std::uint16_t last = 0;  // first <= last
  auto operator<=>(const PortRange&) const = default;
};

// The fewest ranges that hold exactly `ports`, in order.
std::vector<PortRange> RangesOf(const std::set<PortKey>& ports);

// Every port of `range` into `ports`.
void AddPorts(std::set<PortKey>& ports, const PortRange& range);

// "80" for one port, else FIRST, `separator`, LAST ("10000-10999" for firewalld, "10000:10999"
// for ufw).
std::string SpanText(const PortRange& range, char separator);

// The first and last port of "80" or "FIRST<separator>LAST" written as SpanText writes it
// (no sign, no leading zero, 1 to 65535, FIRST below LAST); nothing for any other text.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseSpan(std::string_view text,
                                                                 char separator);

}  // namespace portwright::fw
