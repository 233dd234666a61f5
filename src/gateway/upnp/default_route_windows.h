#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gateway/upnp/default_route.h"

// The default route on Windows, asked of the system, with the calls behind a seam for tests.
namespace portwright {

// One IPv4 route of the system's table that leads everywhere (0.0.0.0/0).
struct WindowsDefaultRoute {
  std::uint32_t interface_index = 0;
  std::uint32_t next_hop = 0;  // network byte order; 0 for a route straight onto a link
  std::uint32_t metric = 0;    // the route's own metric, without the interface's
};

// The IP helper calls; the defaults call the system. Each returns 0 (NO_ERROR) or the error.
class RouteQueries {
 public:
  virtual ~RouteQueries() = default;
  // GetBestRoute2: the route that traffic to `destination` (network byte order) takes.
  virtual unsigned long BestRoute(std::uint32_t destination, std::uint32_t& interface_index,
                                  std::uint32_t& next_hop);
  // GetBestInterfaceEx: the interface that traffic to `destination` leaves through.
  virtual unsigned long BestInterface(std::uint32_t destination, std::uint32_t& interface_index);
  // The routes to 0.0.0.0/0 of GetIpForwardTable.
  virtual std::vector<WindowsDefaultRoute> DefaultRoutes();
};

// The way to the internet as Windows chooses it, which weighs the interface's metric as well
// as the route's: the best route to an address outside every local network, from
// GetBestRoute2, or the interface from GetBestInterfaceEx with that interface's default route
// (Wine has only the latter); the table's lowest route metric only when neither answers.
std::optional<DefaultRoute> FindDefaultRoute(RouteQueries& queries);

}  // namespace portwright
