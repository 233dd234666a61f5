#pragma once

#include <memory>

#include "gateway/nat_objects.h"

namespace portwright {

// The NAT object backed by our UPnP IGD client, and the local address that goes with it
// (the address of the interface on which the gateway answered). The found gateway is cached
// for the life of this object.
class UpnpGateway : public NatFactory, public LocalAddress {};

std::unique_ptr<UpnpGateway> CreateUpnpGateway();

}  // namespace portwright
