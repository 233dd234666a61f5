/*
 * Checks the translation between a firewall entry's remote addresses and its scope number, in both
 * directions, and that the two plain scopes survive the round trip.
 */
#include "core/firewall_numbers.h"

#include <gtest/gtest.h>

#include <string>

namespace portwright {
namespace {

// A list counts as the local subnet only if each entry is that word, in any case. One other
// address, a trailing comma or a stray space makes the scope custom.
TEST(FirewallScopeTest, RemoteAddressesReadAsTheirScope) {
  const struct {
    std::string addresses;
    std::int16_t scope;
  } cases[] = {
      {"*", kScopeAll},
      {"LocalSubnet", kScopeLocalSubnet},
      {"localsubnet", kScopeLocalSubnet},
      {"LOCALSUBNET,LocalSubnet", kScopeLocalSubnet},
      {"10.0.0.0/8", kScopeCustom},
      {"LocalSubnet,10.0.0.2", kScopeCustom},
      {"*,LocalSubnet", kScopeCustom},
      {"LocalSubnet,", kScopeCustom},
      {"", kScopeCustom},
      {" *", kScopeCustom},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScopeOfRemoteAddresses(c.addresses), c.scope) << '"' << c.addresses << '"';
  }
}

TEST(FirewallScopeTest, EachPlainScopeReadsAsItsRemoteAddresses) {
  EXPECT_EQ(RemoteAddressesOfScope(kScopeAll), "*");
  EXPECT_EQ(RemoteAddressesOfScope(kScopeLocalSubnet), "LocalSubnet");
  EXPECT_EQ(RemoteAddressesOfScope(kScopeCustom), "");
  for (const std::int16_t scope : {kScopeAll, kScopeLocalSubnet}) {
    EXPECT_EQ(ScopeOfRemoteAddresses(RemoteAddressesOfScope(scope)), scope);
  }
}

}  // namespace
}  // namespace portwright
