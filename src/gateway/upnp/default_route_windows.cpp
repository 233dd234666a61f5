#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs for its route types.
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/upnp/default_route_windows.h"

namespace portwright {
namespace {

// An address that only a route to the internet covers: TEST-NET-3 (RFC 5737), which no
// network uses. Only the system's route table is asked; nothing is sent to it.
constexpr std::uint8_t kInternetAddress[4] = {203, 0, 113, 1};

std::uint32_t InternetAddress() {
  std::uint32_t address = 0;
  static_assert(sizeof address == sizeof kInternetAddress);
  std::memcpy(&address, kInternetAddress, sizeof address);
  return address;
}

DefaultRoute RouteOf(std::uint32_t interface_index, std::uint32_t next_hop) {
  DefaultRoute route;
  // Interfaces are named by their index, as LocalInterfaces() names them.
  route.interface_name = "if" + std::to_string(interface_index);
  if (next_hop != 0) route.next_hop = next_hop;
  return route;
}

}  // namespace

unsigned long RouteQueries::BestRoute(std::uint32_t destination, std::uint32_t& interface_index,
                                      std::uint32_t& next_hop) {
  SOCKADDR_INET to{};
  to.Ipv4.sin_family = AF_INET;
  to.Ipv4.sin_addr.s_addr = destination;
  MIB_IPFORWARD_ROW2 row{};
  SOCKADDR_INET source{};
  const DWORD result = ::GetBestRoute2(nullptr, 0, nullptr, &to, 0, &row, &source);
  if (result != NO_ERROR) return result;
  interface_index = row.InterfaceIndex;
  // A route straight onto a link has no next hop (an unspecified or empty address).
  next_hop = row.NextHop.si_family == AF_INET ? row.NextHop.Ipv4.sin_addr.s_addr : 0;
  return NO_ERROR;
}

unsigned long RouteQueries::BestInterface(std::uint32_t destination,
                                          std::uint32_t& interface_index) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  DWORD index = 0;
  const DWORD result = ::GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&to), &index);
  if (result == NO_ERROR) interface_index = index;
  return result;
}

std::vector<WindowsDefaultRoute> RouteQueries::DefaultRoutes() {
  std::vector<WindowsDefaultRoute> routes;
  ULONG size = 0;
  if (::GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return routes;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  if (::GetIpForwardTable(table, &size, TRUE) != NO_ERROR) return routes;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& row = table->table[i];
    if (row.dwForwardDest != 0 || row.dwForwardMask != 0) continue;
    routes.push_back({row.dwForwardIfIndex, row.dwForwardNextHop, row.dwForwardMetric1});
  }
  return routes;
}

std::optional<DefaultRoute> FindDefaultRoute(RouteQueries& queries) {
  const std::uint32_t internet = InternetAddress();
  std::uint32_t interface_index = 0, next_hop = 0;
  if (queries.BestRoute(internet, interface_index, next_hop) == NO_ERROR) {
    return RouteOf(interface_index, next_hop);
  }
  const auto routes = queries.DefaultRoutes();
  const WindowsDefaultRoute* best = nullptr;
  if (queries.BestInterface(internet, interface_index) == NO_ERROR) {
    // Its next hop is the one of that interface's default routes that it prefers.
    for (const auto& route : routes) {
      if (route.interface_index != interface_index) continue;
      if (best == nullptr || route.metric < best->metric) best = &route;
    }
    return RouteOf(interface_index, best ? best->next_hop : 0);
  }
  for (const auto& route : routes) {
    if (best == nullptr || route.metric < best->metric) best = &route;
  }
  if (best == nullptr) return std::nullopt;
  return RouteOf(best->interface_index, best->next_hop);
}

std::optional<DefaultRoute> FindDefaultRoute() {
  RouteQueries system;
  return FindDefaultRoute(system);
}

}  // namespace portwright
