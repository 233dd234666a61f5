/*
 * Checks, on fixed text laid out like Linux's IPv6 tables under /proc/net, how addresses are
 * parsed, how one is chosen for a pinhole and how the default gateway is found. The address table
 * is shared by the first two tests; the second parses it again, cuts it down to a few rows for
 * each case and passes them to the chooser with an interface name. The route test has its own
 * tables and depends on nothing from the others.
 */
#include "gateway/upnp/ipv6_host.h"

#include <gtest/gtest.h>

namespace portwright {
namespace {

// As Linux prints /proc/net/if_inet6: address, interface index, prefix length, scope, flags
// (the low eight bits), name.
constexpr const char* kIfInet6 =
    "20010db8007700000000000000000002 02 40 00 80     lan0\n"    // static
    "20010db8007700000000000000000009 02 40 00 82     lan0\n"    // static, no DAD
    "20010db80077000002163efffe000001 02 40 00 00     lan0\n"    // autoconfigured (EUI-64)
    "20010db8007700009c1a2b3c4d5e6f70 02 40 00 01     lan0\n"    // temporary (privacy)
    "fe800000000000000216 3efffe000001 02 40 20 80     lan0\n"   // malformed: skipped
    "fe8000000000000002163efffe000001 02 40 20 80     lan0\n"    // link-local
    "fd000000000000000000000000000001 02 40 00 80     lan0\n"    // unique local
    "20010db8007800000000000000000002 03 40 00 80     lan1\n"
    "00000000000000000000000000000001 01 80 10 80       lo\n";

// Survivors stay in parsed order, whatever the order of the wanted list. Matching is by exact
// text, so an address must be spelled as the parser prints it: 2001:db8:77:0::2 would match
// nothing, and a case that expects no choice could then pass for the wrong reason.
std::vector<InterfaceIpv6Address> Only(std::vector<InterfaceIpv6Address> all,
                                       const std::vector<std::string>& addresses) {
  std::erase_if(all, [&](const InterfaceIpv6Address& a) {
    return std::find(addresses.begin(), addresses.end(), a.address) == addresses.end();
  });
  return all;
}

TEST(Ipv6Host, TheKernelsAddressListIsRead) {
  const auto addresses = ParseLinuxIfInet6(kIfInet6);
  // Nine rows go in, and the one with a space inside its address yields no entry. A different
  // count ends the test here, because the indexes below rely on it.
  ASSERT_EQ(addresses.size(), 8u);
  EXPECT_EQ(addresses[0].address, "2001:db8:77::2");
  EXPECT_EQ(addresses[0].interface_name, "lan0");
  EXPECT_TRUE(addresses[0].global && addresses[0].manual && !addresses[0].temporary);
  // Flags 01 carry the temporary bit. Index 4 below is the link-local row only because the
  // malformed row before it takes up no place.
  EXPECT_TRUE(addresses[3].temporary);
  EXPECT_FALSE(addresses[4].global) << "link-local scope";
}

// The stable address: never a temporary, unique local or link-local one, static before
// autoconfigured, and always the same of several.
TEST(Ipv6Host, APinholeIsForAStableGlobalAddress) {
  const auto all = ParseLinuxIfInet6(kIfInet6);
  // An empty chosen means no address is suitable; kind is then not compared.
  struct Case {
    const char* name;
    std::vector<std::string> present;
    const char* interface_name;
    std::optional<std::string> chosen;
    const char* kind;
  };
  // The unique local row has scope 00, just like the global rows, so the scope column alone can't
  // rule it out; the address itself has to.
  const Case cases[] = {
      {"every kind", {"2001:db8:77::2", "2001:db8:77::9", "2001:db8:77:0:216:3eff:fe00:1",
                      "2001:db8:77:0:9c1a:2b3c:4d5e:6f70"},
       "lan0", "2001:db8:77::2", "static"},
      {"autoconfigured before temporary",
       {"2001:db8:77:0:216:3eff:fe00:1", "2001:db8:77:0:9c1a:2b3c:4d5e:6f70"}, "lan0",
       "2001:db8:77:0:216:3eff:fe00:1", "stable autoconfigured"},
      {"only a temporary one", {"2001:db8:77:0:9c1a:2b3c:4d5e:6f70", "fe80::216:3eff:fe00:1"},
       "lan0", std::nullopt, ""},
      {"only unique local", {"fd00::1"}, "lan0", std::nullopt, ""},
      {"another interface's", {"2001:db8:78::2"}, "lan0", std::nullopt, ""},
      {"the other interface", {"2001:db8:78::2", "2001:db8:77::2"}, "lan1", "2001:db8:78::2",
       "static"},
  };
  for (const Case& c : cases) {
    const auto chosen = ChooseStableAddress(Only(all, c.present), c.interface_name);
    EXPECT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
    // Both must hold a value before either is dereferenced; a mismatch has already been reported
    // above.
    if (chosen && c.chosen) {
      EXPECT_EQ(chosen->address, *c.chosen) << c.name;
      EXPECT_EQ(chosen->kind, c.kind) << c.name;
    }
  }
  // Deprecated and tentative addresses are passed over too.
  auto aging = Only(all, {"2001:db8:77::2", "2001:db8:77::9"});
  // Index 0 is ::2 and index 1 is ::9, both static on lan0. Each gets a different flag, so
  // ignoring either flag would leave an address to choose.
  aging[0].deprecated = true;
  aging[1].tentative = true;
  EXPECT_FALSE(ChooseStableAddress(aging, "lan0").has_value());
}

TEST(Ipv6Host, TheDefaultRoutesNextHopIsTheGatewaysAddress) {
  // destination, length, source, length, next hop, metric, references, use, flags, name
  const std::string routes =
      "20010db8007700000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     lan0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000216 3efffe000001 00000400 00000001 00000000 00000003     lan0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe80000000000000f063cbfffe4c38a2 00000400 00000001 00000000 00000003     lan0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "20010db8007700000000000000000001 00000200 00000001 00000000 00000003     lan0\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "20010db8007800000000000000000001 00000100 00000001 00000000 00000003     lan1\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
  // Metrics are hexadecimal: 00000200 (512) beats 00000400 (1024). Two rows have the lower
  // 00000100 (256) but don't compete: one is for a /64 (length 40 in hex), not a default route,
  // and the other leaves by lan1.
  const auto lan0 = ParseLinuxIpv6Routes(routes, "lan0");
  ASSERT_TRUE(lan0.has_value());
  EXPECT_EQ(lan0->address, "2001:db8:77::1") << "the lowest metric";
  EXPECT_EQ(lan0->zone, "");
  const std::string link_local_only =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe80000000000000f063cbfffe4c38a2 00000400 00000001 00000000 00000003     lan0\n";
  const auto hop = ParseLinuxIpv6Routes(link_local_only, "lan0");
  ASSERT_TRUE(hop.has_value());
  EXPECT_EQ(hop->address, "fe80::f063:cbff:fe4c:38a2");
  EXPECT_EQ(hop->zone, "lan0") << "a link-local next hop needs its link";
  // The lo row is also a default route, but its next hop is all zeros, so there is no gateway to
  // return.
  EXPECT_FALSE(ParseLinuxIpv6Routes(routes, "lo").has_value()) << "no next hop";
  EXPECT_FALSE(ParseLinuxIpv6Routes(routes, "eth9").has_value());
  EXPECT_FALSE(ParseLinuxIpv6Routes("", "lan0").has_value());
}

}  // namespace
}  // namespace portwright
