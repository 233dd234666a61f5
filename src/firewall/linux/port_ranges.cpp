/*
 * Converts ordered sets of single ports to ranges and back, and ranges to text and back. Merging
 * takes one pass because the set sorts by protocol, then port. Parsing accepts just one spelling
 * of each range.
 */
#include "firewall/linux/port_ranges.h"

#include <charconv>

namespace portwright::fw {

std::vector<PortRange> RangesOf(const std::set<PortKey>& ports) {
  std::vector<PortRange> ranges;
  for (const auto& [protocol, port] : ports) {
    // The sum is an int, so 65535 + 1 is 65536 and matches no port. Ports 80, 81 and 83 give 80-81
    // and 83.
    if (!ranges.empty() && ranges.back().protocol == protocol && ranges.back().last + 1 == port) {
      ranges.back().last = port;
    } else {
      ranges.push_back({protocol, port, port});
    }
  }
  return ranges;
}

void AddPorts(std::set<PortKey>& ports, const PortRange& range) {
  // A 16-bit counter would wrap to 0 after 65535 and never leave the loop.
  for (std::uint32_t port = range.first; port <= range.last; ++port) {
    ports.emplace_hint(ports.end(), range.protocol, static_cast<std::uint16_t>(port));
  }
}

std::string SpanText(const PortRange& range, char separator) {
  if (range.first == range.last) return std::to_string(range.first);
  return std::to_string(range.first) + separator + std::to_string(range.last);
}

namespace {

std::optional<std::uint16_t> Port(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseSpan(std::string_view text,
                                                                 char separator) {
  const auto at = text.find(separator);
  if (at == std::string_view::npos) {
    const auto port = Port(text);
    if (!port) return std::nullopt;
    return std::pair(*port, *port);
  }
  const auto first = Port(text.substr(0, at));
  const auto last = Port(text.substr(at + 1));
  // Equal ends are refused because SpanText writes a single port without a separator, so "80-80"
  // gives nothing.
  if (!first || !last || *first >= *last) return std::nullopt;
  return std::pair(*first, *last);
}

}  // namespace portwright::fw
