/*
 * Answers the host's IPv6 questions on Windows from GetAdaptersAddresses. ForEachAdapter fetches
 * the adapter list and hands each adapter that is up to a visitor; one visitor collects addresses,
 * the other looks for a gateway. The list lives in a buffer local to ForEachAdapter, so visitors
 * must copy what they keep. If the query fails no visitor runs, and the results are empty.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs for its adapter types.
#include <iphlpapi.h>

#include <vector>

#include "core/ip_address.h"
#include "gateway/upnp/ipv6_host.h"

namespace portwright {
namespace {

// As LocalInterfaces() names an adapter.
std::string NameOf(unsigned long index) {
  return "if" + std::to_string(index);
}

// Callers must have checked that the family is AF_INET6, since the cast does not.
Ipv6Bytes BytesOf(const sockaddr* address) {
  Ipv6Bytes bytes{};
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = in6->sin6_addr.s6_addr[i];
  return bytes;
}

// The adapters with their IPv6 addresses and gateways.
template <class Visit>
void ForEachAdapter(Visit visit) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The starting value of `result` lets the first round run. When the buffer is too small the call
  // writes the size it needs into `size`, and the next round grows the buffer to that.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(
        AF_INET6,
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
            GAA_FLAG_INCLUDE_GATEWAYS,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus == IfOperStatusUp) visit(*adapter);
  }
}

}  // namespace

std::vector<InterfaceIpv6Address> HostIpv6Addresses() {
  std::vector<InterfaceIpv6Address> addresses;
  ForEachAdapter([&](const IP_ADAPTER_ADDRESSES& adapter) {
    for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET6) continue;
      const Ipv6Bytes bytes = BytesOf(address);
      InterfaceIpv6Address entry;
      entry.address = FormatIpv6(bytes);
      entry.interface_name = NameOf(adapter.IfIndex);
      // Link-local fe80::/10, site-local fec0::/10, multicast and loopback are not global.
      entry.global = !(bytes[0] == 0xfe && (bytes[1] & 0x80) == 0x80) && bytes[0] != 0xff &&
                     bytes != Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      entry.temporary = unicast->SuffixOrigin == IpSuffixOriginRandom;
      entry.deprecated = unicast->DadState == IpDadStateDeprecated;
      // Written as an exclusion so that duplicate and invalid addresses count as tentative too,
      // not only those still being checked.
      entry.tentative = unicast->DadState != IpDadStatePreferred &&
                        unicast->DadState != IpDadStateDeprecated;
      entry.manual = unicast->PrefixOrigin == IpPrefixOriginManual;
      addresses.push_back(std::move(entry));
    }
  });
  return addresses;
}

std::optional<Ipv6NextHop> Ipv6DefaultNextHop(std::string_view interface_name) {
  std::optional<Ipv6NextHop> hop;
  ForEachAdapter([&](const IP_ADAPTER_ADDRESSES& adapter) {
    // Returning from the visitor does not stop ForEachAdapter, so testing `hop` keeps a later
    // adapter from replacing the answer. Names are compared as text, so adapter index 12 is found
    // only as "if12".
    if (hop || NameOf(adapter.IfIndex) != interface_name) return;
    for (auto* gateway = adapter.FirstGatewayAddress; gateway != nullptr;
         gateway = gateway->Next) {
      const sockaddr* address = gateway->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET6) continue;
      const Ipv6Bytes bytes = BytesOf(address);
      const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
      // The zone is the bare IPv6 interface index, not the "if" name, which is built from IfIndex;
      // the two numbers are separate fields and need not be equal.
      hop = Ipv6NextHop{FormatIpv6(bytes),
                        link_local ? std::to_string(adapter.Ipv6IfIndex) : std::string()};
      return;
    }
  });
  return hop;
}

}  // namespace portwright
