/*
 * Reads Linux's text tables of IPv6 addresses and routes, and picks the address a pinhole should
 * be opened for. The parsers turn each table line into typed values and pass over a line they
 * cannot read, so one odd line does not lose the rest. ChooseStableAddress works on the resulting
 * list alone and asks the system nothing, so it serves any source of addresses.
 */
#include "gateway/upnp/ipv6_host.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "core/ip_address.h"

namespace portwright {
namespace {

// The whole text must be hexadecimal digits without "0x". Empty text, trailing characters and
// values beyond 32 bits give nothing.
std::optional<std::uint32_t> Hex(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 32 hexadecimal digits, as the kernel prints an address.
std::optional<Ipv6Bytes> HexAddress(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits make one byte, in network order: a text starting "fe80" gives 0xfe, then 0x80.
    const auto byte = Hex(text.substr(2 * i, 2));
    if (!byte) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*byte);
  }
  return bytes;
}

// Masking the lowest bit makes both 0xfc and 0xfd match.
bool IsUniqueLocal(const Ipv6Bytes& address) {
  return (address[0] & 0xfe) == 0xfc;
}

// Ten bits are fixed, so the second byte may be anything from 0x80 to 0xbf.
bool IsLinkLocal(const Ipv6Bytes& address) {
  return address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

// The kernel's address flags (include/uapi/linux/if_addr.h), of which the file shows the low
// eight bits.
constexpr std::uint32_t kTemporary = 0x01;
constexpr std::uint32_t kDadFailed = 0x08;
constexpr std::uint32_t kDeprecated = 0x20;
constexpr std::uint32_t kTentative = 0x40;
constexpr std::uint32_t kPermanent = 0x80;
constexpr std::uint32_t kScopeGlobal = 0x00;

constexpr std::uint32_t kRouteUp = 0x1;
constexpr std::uint32_t kRouteGateway = 0x2;

}  // namespace

std::optional<PinholeAddress> ChooseStableAddress(const std::vector<InterfaceIpv6Address>& addresses,
                                                  std::string_view interface_name) {
  const InterfaceIpv6Address* best = nullptr;
  Ipv6Bytes best_bytes{};
  for (const auto& candidate : addresses) {
    if (candidate.interface_name != interface_name || !candidate.global || candidate.temporary ||
        candidate.deprecated || candidate.tentative) {
      continue;
    }
    const auto bytes = ParseIpv6(candidate.address);
    // Linux lists unique local addresses with global scope, so the `global` flag does not keep
    // them out and the bytes have to be tested.
    if (!bytes || IsUniqueLocal(*bytes) || IsLinkLocal(*bytes)) continue;
    if (best != nullptr) {
      // A manual address beats an autoconfigured one even when its bytes are higher. Between two
      // of the same sort the lower bytes win, so the order of the list does not matter.
      if (best->manual && !candidate.manual) continue;
      if (best->manual == candidate.manual && !(*bytes < best_bytes)) continue;
    }
    best = &candidate;
    best_bytes = *bytes;
  }
  if (best == nullptr) return std::nullopt;
  return PinholeAddress{FormatIpv6(best_bytes), best->manual ? "static" : "stable autoconfigured"};
}

std::vector<InterfaceIpv6Address> ParseLinuxIfInet6(std::string_view text) {
  std::vector<InterfaceIpv6Address> addresses;
  // The braces matter: with parentheses this line would declare a function instead of a stream.
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, index, prefix, scope, flags, name;
    // Index and prefix length are read only to reach the fields after them; a line with fewer than
    // six fields is skipped.
    if (!(fields >> address >> index >> prefix >> scope >> flags >> name)) continue;
    const auto bytes = HexAddress(address);
    const auto scope_value = Hex(scope);
    const auto flag_value = Hex(flags);
    if (!bytes || !scope_value || !flag_value) continue;
    InterfaceIpv6Address entry;
    entry.address = FormatIpv6(*bytes);
    entry.interface_name = name;
    entry.global = *scope_value == kScopeGlobal;
    entry.temporary = (*flag_value & kTemporary) != 0;
    entry.deprecated = (*flag_value & kDeprecated) != 0;
    // A failed duplicate check counts as tentative too. Flags of c0, for example, are permanent
    // plus tentative, so the entry is manual but ChooseStableAddress still passes it over.
    entry.tentative = (*flag_value & (kTentative | kDadFailed)) != 0;
    entry.manual = (*flag_value & kPermanent) != 0;
    addresses.push_back(std::move(entry));
  }
  return addresses;
}

std::optional<Ipv6NextHop> ParseLinuxIpv6Routes(std::string_view text,
                                                std::string_view interface_name) {
  std::optional<Ipv6NextHop> best;
  std::uint32_t best_metric = 0;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, destination_length, source, source_length, next_hop, metric, refcnt,
        use, flags, name;
    if (!(fields >> destination >> destination_length >> source >> source_length >> next_hop >>
          metric >> refcnt >> use >> flags >> name)) {
      continue;
    }
    if (name != interface_name) continue;
    const auto destination_bytes = HexAddress(destination);
    const auto length = Hex(destination_length);
    const auto hop = HexAddress(next_hop);
    const auto metric_value = Hex(metric);
    const auto flag_value = Hex(flags);
    if (!destination_bytes || !length || !hop || !metric_value || !flag_value) continue;
    // A default route has prefix length 0 and an all-zero destination. An all-zero next hop names
    // no gateway, so such a route is of no use here.
    if (*length != 0 || *destination_bytes != Ipv6Bytes{} || *hop == Ipv6Bytes{}) continue;
    // Both bits are needed, so flags ending in 3 pass, while 1 alone is a route that is up but has
    // no gateway.
    if ((*flag_value & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    // The metric is hexadecimal, so 00000400 means 1024. On a tie the earlier line stays.
    if (best && *metric_value >= best_metric) continue;
    // A link-local address is ambiguous without its interface, so only then is the zone filled in.
    best = Ipv6NextHop{FormatIpv6(*hop), IsLinkLocal(*hop) ? std::string(interface_name) : ""};
    best_metric = *metric_value;
  }
  return best;
}

}  // namespace portwright
