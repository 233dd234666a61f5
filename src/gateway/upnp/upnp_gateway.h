#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "gateway/nat_objects.h"
#include "gateway/pinholes.h"

namespace portwright {

// The NAT object backed by our UPnP IGD client, and the local address that goes with it
// (the address of the interface on which the latest NAT object's gateway answered); and the
// same gateway's IPv6 firewall, for pinholes.
class UpnpGateway : public NatFactory, public LocalAddress, public PinholeGateway {
 public:
  // The gateway's external address as it reports it now (a read; nothing is changed).
  // Throws Failure when no gateway answers or the call fails.
  virtual std::string ExternalIPAddress() = 0;
};

// How the client looks for its gateway and bounds its calls.
struct UpnpGatewayOptions {
  // Discovery ends after this long without a usable gateway.
  std::chrono::milliseconds discovery_timeout{2500};
  // When set, this description URL is used instead of searching the network.
  std::string description_url;
  // Deadline of each HTTP exchange, and the size cap of each reply.
  std::chrono::milliseconds call_deadline{4000};
  std::size_t max_reply_bytes = 256 * 1024;
  // Whether the gateway that one NAT object found serves every later one (an unattended run),
  // or each NAT object looks for it afresh (a window, where each operation call makes its own
  // and the host's address or its gateway may change between two clicks).
  bool share_found_gateway = true;
  // Whether an IGD:2 collection is read with GetListOfPortMappings (a few requests) rather
  // than one GetGenericPortMappingEntry per entry; the content is the same either way.
  bool bulk_listing = true;
  // When set, this host's IPv6 address for pinholes and the gateway's IPv6 address, instead of
  // what the system's addresses and routes say (tests).
  std::string pinhole_host_address;
  std::string pinhole_gateway_address;
};

std::unique_ptr<UpnpGateway> CreateUpnpGateway();
std::unique_ptr<UpnpGateway> CreateUpnpGateway(const UpnpGatewayOptions& options);

}  // namespace portwright
