#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "gateway/nat_objects.h"

namespace portwright {

// The NAT object backed by our UPnP IGD client, and the local address that goes with it
// (the address of the interface on which the latest NAT object's gateway answered).
class UpnpGateway : public NatFactory, public LocalAddress {};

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
};

std::unique_ptr<UpnpGateway> CreateUpnpGateway();
std::unique_ptr<UpnpGateway> CreateUpnpGateway(const UpnpGatewayOptions& options);

}  // namespace portwright
