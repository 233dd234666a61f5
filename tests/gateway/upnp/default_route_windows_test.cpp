// The default route as Windows chooses it, with the IP helper's answers planned by the test.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/upnp/default_route_windows.h"

namespace portwright {
namespace {

std::uint32_t Address(const char* text) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return address.s_addr;
}

// Answers that a test plans; a missing answer is the error the call gives (Wine's
// GetBestRoute2, for one, answers ERROR_NOT_SUPPORTED).
class PlannedRoutes final : public RouteQueries {
 public:
  struct Best {
    std::uint32_t interface_index;
    std::uint32_t next_hop;
  };
  std::optional<Best> best_route;
  std::optional<std::uint32_t> best_interface;
  std::vector<WindowsDefaultRoute> table;
  std::vector<std::uint32_t> asked;  // the destinations asked about

  unsigned long BestRoute(std::uint32_t destination, std::uint32_t& interface_index,
                          std::uint32_t& next_hop) override {
    asked.push_back(destination);
    if (!best_route) return ERROR_NOT_SUPPORTED;
    interface_index = best_route->interface_index;
    next_hop = best_route->next_hop;
    return NO_ERROR;
  }
  unsigned long BestInterface(std::uint32_t destination, std::uint32_t& interface_index) override {
    asked.push_back(destination);
    if (!best_interface) return ERROR_NOT_SUPPORTED;
    interface_index = *best_interface;
    return NO_ERROR;
  }
  std::vector<WindowsDefaultRoute> DefaultRoutes() override { return table; }
};

// A PC on wired and wireless networks: the wireless default route has the lower route metric,
// but Windows adds the interface metrics and sends through the wired one.
TEST(WindowsDefaultRoute, TheSystemsChoiceWinsOverTheLowestRouteMetric) {
  PlannedRoutes routes;
  routes.table = {{12, Address("10.0.0.1"), 0}, {7, Address("192.168.1.254"), 35}};
  routes.best_route = PlannedRoutes::Best{7, Address("192.168.1.254")};
  routes.best_interface = 7;
  const auto route = FindDefaultRoute(routes);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interface_name, "if7");
  EXPECT_EQ(route->next_hop, Address("192.168.1.254"));
  // Asked about an address outside every local network, that only a route out covers.
  ASSERT_FALSE(routes.asked.empty());
  EXPECT_EQ(routes.asked[0], Address("203.0.113.1"));
}

TEST(WindowsDefaultRoute, WithoutGetBestRoute2TheBestInterfaceChoosesAndItsRouteGivesTheHop) {
  PlannedRoutes routes;
  routes.table = {{12, Address("10.0.0.1"), 0},
                  {7, Address("192.168.1.253"), 50},
                  {7, Address("192.168.1.254"), 35}};
  routes.best_interface = 7;
  const auto route = FindDefaultRoute(routes);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interface_name, "if7");
  EXPECT_EQ(route->next_hop, Address("192.168.1.254"));
}

TEST(WindowsDefaultRoute, ARouteStraightOntoALinkHasNoNextHop) {
  PlannedRoutes routes;
  routes.best_route = PlannedRoutes::Best{3, 0};
  const auto route = FindDefaultRoute(routes);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interface_name, "if3");
  EXPECT_EQ(route->next_hop, std::nullopt);
}

TEST(WindowsDefaultRoute, WhenTheSystemAnswersNothingTheTableStillDoes) {
  PlannedRoutes routes;
  EXPECT_EQ(FindDefaultRoute(routes), std::nullopt) << "no route at all";
  routes.table = {{12, Address("10.0.0.1"), 20}, {7, Address("192.168.1.254"), 10}};
  const auto route = FindDefaultRoute(routes);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->interface_name, "if7");
}

// The system's own answers (under Wine, those of the test's network namespace): a route found
// names an interface as LocalInterfaces() does, and one of the table's when Windows has to
// fall back on it.
TEST(WindowsDefaultRoute, TheSystemsAnswerNamesAnInterfaceByItsIndex) {
  RouteQueries system;
  const auto route = FindDefaultRoute(system);
  if (!route) {
    std::uint32_t index = 0;
    EXPECT_NE(system.BestInterface(Address("203.0.113.1"), index), 0ul)
        << "the system knows a way out, yet no route was found";
    return;
  }
  EXPECT_EQ(route->interface_name.rfind("if", 0), 0u) << route->interface_name;
}

}  // namespace
}  // namespace portwright
