/*
 * Reads the addresses and netmasks of the host's interfaces and reduces them to a sorted list of
 * networks in which none covers another. LocalSubnetPrefixes gathers addresses with their host
 * bits still set and leaves the clearing and dropping to NormalisePrefixes. Comparisons work on
 * address bytes in network order, not on text.
 */
#include "firewall/linux/host_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/failure.h"
#include "core/file_io.h"

namespace portwright::fw {
namespace {

using Bytes = std::array<unsigned char, 16>;

// An IPv4 address fills only the first 4 bytes. The rest must be zero, since Covers compares whole
// arrays.
bool ToBytes(const Prefix& p, Bytes& out) {
  out.fill(0);
  return ::inet_pton(p.ipv6 ? AF_INET6 : AF_INET, p.network.c_str(), out.data()) == 1;
}

void ClearHostBits(Bytes& bytes, int length, int size) {
  for (int bit = length; bit < size * 8; ++bit) {
    bytes[static_cast<std::size_t>(bit / 8)] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
  }
}

std::string ToText(const Bytes& bytes, bool ipv6) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

int MaskLength(const sockaddr* mask) {
  const unsigned char* bytes = nullptr;
  int size = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    size = 16;
  }
  int length = 0;
  for (int i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((bytes[i] >> bit) & 1) ++length;
    }
  }
  return length;
}

// Equal prefixes count as covered. Only `narrow` is cleared here, so `wide` must come with its
// host bits already clear.
bool Covers(const Prefix& wide, const Prefix& narrow) {
  if (wide.ipv6 != narrow.ipv6 || wide.length > narrow.length) return false;
  Bytes a, b;
  if (!ToBytes(wide, a) || !ToBytes(narrow, b)) return false;
  ClearHostBits(b, wide.length, wide.ipv6 ? 16 : 4);
  return a == b;
}

}  // namespace

std::vector<Prefix> NormalisePrefixes(const std::vector<Prefix>& prefixes) {
  std::vector<Prefix> cleared;
  for (const auto& p : prefixes) {
    Bytes bytes;
    const int size = p.ipv6 ? 16 : 4;
    if (!ToBytes(p, bytes) || p.length < 0 || p.length > size * 8) continue;
    ClearHostBits(bytes, p.length, size);
    cleared.push_back({p.ipv6, ToText(bytes, p.ipv6), p.length});
  }
  std::sort(cleared.begin(), cleared.end(),
            [](const Prefix& a, const Prefix& b) { return a.length < b.length; });
  std::vector<Prefix> kept;
  for (const auto& p : cleared) {
    const bool covered =
        std::any_of(kept.begin(), kept.end(), [&](const Prefix& k) { return Covers(k, p); });
    if (!covered) kept.push_back(p);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<Prefix> LocalSubnetPrefixes() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    throw FailureFromErrno(errno, "cannot read this host's interfaces");
  }
  std::vector<Prefix> prefixes;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    Bytes bytes{};
    if (family == AF_INET) {
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
    } else {
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
    }
    prefixes.push_back(
        {family == AF_INET6, ToText(bytes, family == AF_INET6), MaskLength(i->ifa_netmask)});
  }
  ::freeifaddrs(list);
  return NormalisePrefixes(prefixes);
}

}  // namespace portwright::fw
