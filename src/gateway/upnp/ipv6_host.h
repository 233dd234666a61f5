#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// This host's IPv6 side towards the gateway, for pinholes: the address a pinhole is opened
// for, and the way to the gateway's IPv6 address (ipv6_host_linux.cpp, ipv6_host_windows.cpp).
namespace portwright {

// An IPv6 address of an interface, as the system lists it.
struct InterfaceIpv6Address {
  std::string address;  // canonical text
  std::string interface_name;
  bool global = false;      // global scope (not link-local, site-local, loopback)
  bool temporary = false;   // a privacy address that the system replaces from time to time
  bool deprecated = false;  // past its preferred lifetime
  bool tentative = false;   // still being checked for duplicates, or found to be one
  bool manual = false;      // configured by hand (static), not by autoconfiguration
};

// The address a pinhole is opened for, and why that one.
struct PinholeAddress {
  std::string address;
  std::string kind;  // "static" or "stable autoconfigured"
};

// The stable global address of the interface among `addresses`: global scope, not a unique
// local address (fc00::/7, which the internet cannot reach), not temporary (privacy addresses
// change every day or so, and a pinhole for one would soon point nowhere), not deprecated or
// tentative; a static one before an autoconfigured one, and of those the lowest, so that the
// choice is the same at every run. Nothing when the interface has none.
std::optional<PinholeAddress> ChooseStableAddress(const std::vector<InterfaceIpv6Address>& addresses,
                                                  std::string_view interface_name);

// This host's IPv6 addresses as the system lists them now; nothing when it cannot tell.
std::vector<InterfaceIpv6Address> HostIpv6Addresses();

// The next hop of an interface's IPv6 default route: the gateway's IPv6 address on that link.
struct Ipv6NextHop {
  std::string address;  // canonical text
  std::string zone;     // for a link-local address, the interface as a URL zone names it
};

// The interface's IPv6 default route's next hop (of several, the one with the lowest metric);
// nothing when it has none.
std::optional<Ipv6NextHop> Ipv6DefaultNextHop(std::string_view interface_name);

// Linux's /proc/net/if_inet6 and /proc/net/ipv6_route as text, read (for tests as well).
std::vector<InterfaceIpv6Address> ParseLinuxIfInet6(std::string_view text);
std::optional<Ipv6NextHop> ParseLinuxIpv6Routes(std::string_view text,
                                                std::string_view interface_name);

}  // namespace portwright
