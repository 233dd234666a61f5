/*
 * Picks the default route out of the kernel's IPv4 route table, read as text. FindDefaultRoute
 * loads the whole table and hands it to ParseLinuxRouteTable, which works on the text alone. A row
 * with missing fields or a malformed number is skipped, and the remaining rows still count.
 */
#include "gateway/upnp/default_route_linux.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace portwright {

namespace {

// The whole text must be hex digits without a prefix: "0003" gives 3, while "0x3" stops at the x
// and gives nothing, as do empty text and values over 32 bits.
std::optional<std::uint32_t> Hex(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> Decimal(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::uint32_t kRouteUp = 0x1;       // RTF_UP
constexpr std::uint32_t kRouteGateway = 0x2;  // RTF_GATEWAY

}  // namespace

std::optional<DefaultRoute> ParseLinuxRouteTable(std::string_view text) {
  std::optional<DefaultRoute> best;
  std::uint32_t best_metric = 0;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    // Addresses are printed as the bytes of the address in memory, so the value read back on
    // the same host is already in network byte order.
    const auto destination_value = Hex(destination);
    const auto mask_value = Hex(mask);
    const auto gateway_value = Hex(gateway);
    const auto flag_value = Hex(flags);
    const auto metric_value = Decimal(metric);
    if (!destination_value || !mask_value || !gateway_value || !flag_value || !metric_value) {
      continue;
    }
    if (*destination_value != 0 || *mask_value != 0 || (*flag_value & kRouteUp) == 0) continue;
    // With metrics 100, 50, 50 the second row wins: an equal metric does not replace an earlier
    // one.
    if (best && *metric_value >= best_metric) continue;
    DefaultRoute route{name, std::nullopt};
    // Flags 0003 (up, gateway) set the next hop; 0001 leaves it empty.
    if ((*flag_value & kRouteGateway) != 0 && *gateway_value != 0) route.next_hop = *gateway_value;
    best = std::move(route);
    best_metric = *metric_value;
  }
  return best;
}

std::optional<DefaultRoute> FindDefaultRoute() {
  std::ifstream file("/proc/net/route");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return ParseLinuxRouteTable(text.str());
}

}  // namespace portwright
