// The default route as Linux lists it, and how discovery answers fit it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "gateway/upnp/default_route_linux.h"
#include "gateway/upnp/ssdp_discovery.h"

namespace portwright {
namespace {

// Put in front of every table below, the empty one included, so the parser has to pass over the
// heading and not take it for a route.
constexpr const char* kTitles =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// The result is in network byte order. EXPECT is used because ASSERT cannot return from a function
// that yields a value, so a mistyped address is reported and the test goes on.
std::uint32_t Address(const char* text) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return address.s_addr;
}

// A line of /proc/net/route: addresses as the kernel prints them, the bytes of the address in
// memory as one hexadecimal number.
std::string Line(const char* name, const char* destination, const char* gateway, int flags,
                 int metric, const char* mask) {
  char text[200];
  std::snprintf(text, sizeof text, "%s\t%08X\t%08X\t%04X\t0\t0\t%d\t%08X\t0\t0\t0\n", name,
                Address(destination), Address(gateway), flags, metric, Address(mask));
  return text;
}

// Flag 1 means the route is up and flag 2 that it goes through a gateway, so 0x3 is a usable route
// with a next hop. A default route also needs a destination and a mask of zero. Among those the
// lowest metric wins: 100 beats 600 although it is listed second.
TEST(LinuxRouteTable, TheDefaultRouteWithTheLowestMetricWins) {
  struct Case {
    std::string name;
    std::string table;
    std::string interface;  // empty: no default route
    const char* next_hop;   // nullptr: none
  } cases[] = {
      {"one default route",
       Line("lan0", "192.168.77.0", "0.0.0.0", 0x1, 0, "255.255.255.0") +
           Line("lan0", "0.0.0.0", "192.168.77.1", 0x3, 0, "0.0.0.0"),
       "lan0", "192.168.77.1"},
      {"lower metric listed second",
       Line("wlan0", "0.0.0.0", "10.0.0.1", 0x3, 600, "0.0.0.0") +
           Line("eth0", "0.0.0.0", "192.168.1.254", 0x3, 100, "0.0.0.0"),
       "eth0", "192.168.1.254"},
      {"equal metrics: the first",
       Line("eth0", "0.0.0.0", "192.168.1.1", 0x3, 5, "0.0.0.0") +
           Line("eth1", "0.0.0.0", "192.168.2.1", 0x3, 5, "0.0.0.0"),
       "eth0", "192.168.1.1"},
      {"a route that is down does not count",
       Line("eth0", "0.0.0.0", "192.168.1.1", 0x2, 0, "0.0.0.0") +
           Line("eth1", "0.0.0.0", "192.168.2.1", 0x3, 50, "0.0.0.0"),
       "eth1", "192.168.2.1"},
      {"onto a link, without a next hop", Line("ppp0", "0.0.0.0", "0.0.0.0", 0x1, 0, "0.0.0.0"),
       "ppp0", nullptr},
      {"no default route", Line("lan0", "192.168.77.0", "0.0.0.0", 0x1, 0, "255.255.255.0"), "",
       nullptr},
      {"a host route to 0.0.0.0 is not a default route",
       Line("lan0", "0.0.0.0", "192.168.77.1", 0x3, 0, "255.255.255.255"), "", nullptr},
      {"garbage lines are passed over",
       "lan0 zz 00000000 0003 0 0 0 00000000\nshort line\n" +
           Line("lan0", "0.0.0.0", "192.168.77.1", 0x3, 0, "0.0.0.0"),
       "lan0", "192.168.77.1"},
      {"empty", "", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto route = ParseLinuxRouteTable(kTitles + c.table);
    if (c.interface.empty()) {
      EXPECT_FALSE(route);
      continue;
    }
    ASSERT_TRUE(route);
    EXPECT_EQ(route->interface_name, c.interface);
    if (c.next_hop == nullptr) {
      EXPECT_FALSE(route->next_hop);
    } else {
      EXPECT_EQ(route->next_hop, Address(c.next_hop));
    }
  }
}

// An answer scores 2 when both interface and next hop match and 1 when only the interface does.
// The next hop's address seen on another interface scores 0, because the same private address can
// exist on two networks.
TEST(RouteFit, TheRoutesNextHopFitsBestThenItsInterface) {
  const auto answer = [](const char* interface, const char* responder) {
    SsdpAnswer a;
    a.interface.name = interface;
    a.responder.s_addr = Address(responder);
    return a;
  };
  const DefaultRoute route{"lan0", Address("192.168.77.1")};
  // Without a next hop to compare, an answer on the right interface gets 1 at best.
  const DefaultRoute on_link{"lan0", std::nullopt};
  struct Case {
    SsdpAnswer answer;
    std::optional<DefaultRoute> route;
    int fit;
  } cases[] = {
      {answer("lan0", "192.168.77.1"), route, 2},
      {answer("lan0", "192.168.77.9"), route, 1},
      {answer("lan1", "192.168.77.1"), route, 0},
      {answer("lan1", "192.168.78.1"), route, 0},
      {answer("lan0", "192.168.77.1"), on_link, 1},
      {answer("lan0", "192.168.77.1"), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The buffer inet_ntoa() returns is overwritten by its next call, so it is used only once in
    // the message.
    EXPECT_EQ(RouteFit(c.answer, c.route), c.fit)
        << c.answer.interface.name << " " << inet_ntoa(c.answer.responder);
  }
}

}  // namespace
}  // namespace portwright
