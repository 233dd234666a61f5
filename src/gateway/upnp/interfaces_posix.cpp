/*
 * Lists this host's IPv4 addresses through getifaddrs, one entry for each address on an interface
 * that is up and not loopback; a failed query gives an empty list.
 */
#include <ifaddrs.h>
#include <net/if.h>

#include "gateway/upnp/ssdp_discovery.h"

namespace portwright {

std::vector<LocalInterface> LocalInterfaces() {
  std::vector<LocalInterface> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return interfaces;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An entry can come without an address, so the null test must stand before the family test.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    LocalInterface interface;
    interface.name = entry->ifa_name;
    interface.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (entry->ifa_netmask != nullptr) {
      interface.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr;
    }
    interfaces.push_back(interface);
  }
  freeifaddrs(list);
  return interfaces;
}

}  // namespace portwright
