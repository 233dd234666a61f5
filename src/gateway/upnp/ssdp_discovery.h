#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/upnp/sockets.h"

namespace portwright {

// An IPv4 interface of this host that is up and not loopback.
struct LocalInterface {
  std::string name;
  in_addr address{};
  in_addr netmask{};
};

// This host's IPv4 interfaces that are up, loopback excluded, in the system's order
// (interfaces_posix.cpp, interfaces_windows.cpp).
std::vector<LocalInterface> LocalInterfaces();

// The name of the interface that holds the IPv4 default route; empty when there is none.
std::string DefaultRouteInterface();

// The LOCATION of an SSDP answer ("HTTP/1.1 200" and a LOCATION header); nothing otherwise.
std::optional<std::string> ParseSsdpLocation(std::string_view datagram);

// Whether an answer's LOCATION may be followed: an http URL whose host is the address that
// answered, and that address on the subnet of the interface on which it answered.
bool IsFollowableLocation(std::string_view location, in_addr responder,
                          const LocalInterface& interface);

// An answer worth following.
struct SsdpAnswer {
  std::string location;
  in_addr responder{};
  LocalInterface interface;
};

// Called for each new followable answer, with the time by which discovery must end; returns
// whether the answer's gateway is usable.
using SsdpAnswerCheck =
    std::function<bool(const SsdpAnswer&, std::chrono::steady_clock::time_point deadline)>;

// Searches for InternetGatewayDevice:1 and :2 on every interface, retransmitting with growing
// waits, and checks answers as they arrive. Returns the first usable one (one on the default
// route's interface wins if it comes soon after), or nothing once `timeout` has passed.
std::optional<SsdpAnswer> DiscoverGateway(std::chrono::milliseconds timeout,
                                          const SsdpAnswerCheck& usable);

}  // namespace portwright
