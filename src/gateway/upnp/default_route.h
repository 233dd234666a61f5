#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace portwright {

// The IPv4 default route: the way this host's traffic leaves for the internet, and so the
// way to the gateway whose mappings matter.
struct DefaultRoute {
  std::string interface_name;  // as LocalInterfaces() names the interface
  // The next hop's address in network byte order; none for a route straight onto a link.
  std::optional<std::uint32_t> next_hop;
};

// The default route that this host uses now (of several, the one with the lowest metric);
// nothing when there is none or it cannot be read. Implemented once per platform.
std::optional<DefaultRoute> FindDefaultRoute();

}  // namespace portwright
