#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs for its adapter types.
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "gateway/upnp/ssdp_discovery.h"

namespace portwright {
namespace {

// Interfaces are told apart by their index; it is also what the route table names.
std::string NameOf(unsigned long index) {
  return "if" + std::to_string(index);
}

}  // namespace

std::vector<LocalInterface> LocalInterfaces() {
  std::vector<LocalInterface> interfaces;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries settle it.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return interfaces;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
      continue;
    }
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      LocalInterface interface;
      interface.name = NameOf(adapter->IfIndex);
      interface.address = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
      const unsigned length = unicast->OnLinkPrefixLength;
      const std::uint32_t mask =
          length == 0 ? 0 : (length >= 32 ? 0xffffffffu : ~((1u << (32 - length)) - 1));
      interface.netmask.s_addr = htonl(mask);
      interfaces.push_back(interface);
    }
  }
  return interfaces;
}

}  // namespace portwright
