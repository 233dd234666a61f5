#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/upnp/default_route.h"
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

// How well an answer fits the default route: 2 when it came from the route's next hop on the
// route's interface, 1 from another address on that interface, 0 otherwise or without a route.
int RouteFit(const SsdpAnswer& answer, const std::optional<DefaultRoute>& route);

// Searches for InternetGatewayDevice:1 and :2 on every interface, retransmitting with growing
// waits, and checks answers as they arrive, those that fit the default route best first.
// Returns the first usable answer of the best fit that this host can give at once; otherwise,
// once a usable answer has come, waits a short bounded time for one that fits better and
// returns the best fitting usable answer. Nothing once `timeout` has passed without one.
std::optional<SsdpAnswer> DiscoverGateway(std::chrono::milliseconds timeout,
                                          const std::optional<DefaultRoute>& route,
                                          const SsdpAnswerCheck& usable);

}  // namespace portwright
