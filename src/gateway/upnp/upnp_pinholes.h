#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gateway/pinholes.h"
#include "gateway/upnp/http_client.h"
#include "gateway/upnp/igd_description.h"

namespace portwright {

// Where a found gateway's IPv6 firewall is, as the IPv4 search found the gateway.
struct PinholeRoute {
  IgdService firewall;         // WANIPv6FirewallControl, its control URL as the description gives it
  std::string interface_name;  // the interface on which the gateway answered
  // When set, this host's address for pinholes and the gateway's IPv6 address, instead of
  // what the system says (tests).
  std::string host_address;
  std::string gateway_address;
};

// The gateway's IPv6 firewall, reached over IPv6 from this host's stable global address on
// the route's interface to the next hop of that interface's IPv6 default route (the gateway's
// IPv6 address on the link), at the port and path of the service's control URL: a gateway
// grants a pinhole only to a request from the pinhole's own address (miniupnpd answers 606 to
// the same request over IPv4). kNoAddress says what is missing.
PinholeAccess OpenUpnpPinholes(const PinholeRoute& route, const HttpLimits& limits);

}  // namespace portwright
