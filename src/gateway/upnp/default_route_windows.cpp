#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs for its route types.
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "gateway/upnp/default_route.h"

namespace portwright {

std::optional<DefaultRoute> FindDefaultRoute() {
  ULONG size = 0;
  if (::GetIpForwardTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data());
  if (::GetIpForwardTable(table, &size, TRUE) != NO_ERROR) return std::nullopt;
  const MIB_IPFORWARDROW* best = nullptr;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPFORWARDROW& row = table->table[i];
    if (row.dwForwardDest != 0 || row.dwForwardMask != 0) continue;
    if (best == nullptr || row.dwForwardMetric1 < best->dwForwardMetric1) best = &row;
  }
  if (best == nullptr) return std::nullopt;
  DefaultRoute route;
  // Interfaces are named by their index, as LocalInterfaces() names them.
  route.interface_name = "if" + std::to_string(best->dwForwardIfIndex);
  if (best->dwForwardNextHop != 0) route.next_hop = static_cast<std::uint32_t>(best->dwForwardNextHop);
  return route;
}

}  // namespace portwright
