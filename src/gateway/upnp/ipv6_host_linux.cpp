/*
 * Feeds the kernel's IPv6 address and route tables under /proc to the text parsers; a file that
 * cannot be opened counts as empty, which gives no addresses or no next hop.
 */
#include <fstream>
#include <sstream>

#include "gateway/upnp/ipv6_host.h"

namespace portwright {
namespace {

std::string ReadProcFile(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

}  // namespace

std::vector<InterfaceIpv6Address> HostIpv6Addresses() {
  return ParseLinuxIfInet6(ReadProcFile("/proc/net/if_inet6"));
}

std::optional<Ipv6NextHop> Ipv6DefaultNextHop(std::string_view interface_name) {
  return ParseLinuxIpv6Routes(ReadProcFile("/proc/net/ipv6_route"), interface_name);
}

}  // namespace portwright
