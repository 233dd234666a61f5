/*
 * Checks the reading of IPv4 and IPv6 text into bytes and the writing of IPv6 bytes as canonical
 * text. Refusals matter as much as successes: near misses must give no value.
 */
#include "core/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace portwright {
namespace {

TEST(Ipv4, OnlyPlainDottedQuadsAreAddresses) {
  // Each of the four parts needs one to three digits, at most 255, with no leading zero and
  // nothing around the address.
  const std::pair<std::string_view, bool> cases[] = {
      {"192.168.77.2", true}, {"0.0.0.0", true},     {"255.255.255.255", true},
      {"256.1.1.1", false},   {"1.2.3", false},      {"1.2.3.4.5", false},
      {"01.2.3.4", false},    {"1.2.3.4 ", false},   {" 1.2.3.4", false},
      {"1..3.4", false},      {"", false},           {"a.b.c.d", false},
      {"1.2.3.-4", false},    {"1234.1.1.1", false}, {"1.2.3.4\n", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(ParseIpv4(text).has_value(), valid) << text;
  EXPECT_EQ(ParseIpv4("10.0.200.9"), (Ipv4Bytes{10, 0, 200, 9}));
}

TEST(Ipv6, EveryTextFormReadsAndComesBackCanonical) {
  // The longest run of zero groups becomes "::", so 1:0:0:2:0:0:0:3 shortens its three zeros, not
  // its two. A dotted tail turns into two groups: 192.0 is c000 and 2.1 is 0201, written 201.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2001:db8::1", "2001:db8::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},  // the first longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::a:b", "fe80::a:b"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
  };
  for (const auto& [text, canonical] : cases) {
    const auto bytes = ParseIpv6(text);
    // Stops before an empty optional is dereferenced.
    ASSERT_TRUE(bytes.has_value()) << text;
    EXPECT_EQ(FormatIpv6(*bytes), canonical) << text;
  }
}

TEST(Ipv6, WhatIsNoAddressIsRefused) {
  for (const std::string_view text :
       {"", ":", ":::", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", "g::1",
        "2001:db8::1%eth0", "[2001:db8::1]", "2001:db8::1/64", " ::1", "::1 ",
        ":1::", "1::2:", "1:2:3:4:5:6:7::8:9", "::1.2.3", "1.2.3.4", "::1.2.3.4:5"}) {
    EXPECT_FALSE(ParseIpv6(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace portwright
