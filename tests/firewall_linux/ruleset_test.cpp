/*
 * Checks the text that RenderRuleset builds from a policy and the facts about the host, and the
 * helpers that gather such facts. Nothing is loaded into a kernel: the ruleset tests search the
 * JSON for fragments, so they depend on its exact spacing and key order. The host tests feed
 * literal prefixes and socket tables to the parsers and compare whole results.
 */
#include "firewall/nft_ruleset.h"

#include <gtest/gtest.h>

#include "firewall/host_interfaces.h"
#include "firewall/listening_sockets.h"

namespace portwright::fw {
namespace {

bool Has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

// One IPv4 and one IPv6 local prefix, which rules limited to the local subnet need before they can
// be rendered.
HostFacts Facts() {
  HostFacts facts;
  facts.local_prefixes = {{false, "192.168.1.0", 24}, {true, "fe80::", 64}};
  return facts;
}

TEST(Ruleset, ReplacesTheWholeTableInOneBatch) {
  const auto text = RenderRuleset(DefaultPolicy(), Facts());
  const auto add = text.find(R"({"add":{"table":{"family":"inet","name":"portwright"}}})");
  const auto del = text.find(R"({"delete":{"table":{"family":"inet","name":"portwright"}}})");
  ASSERT_NE(add, std::string::npos);
  ASSERT_NE(del, std::string::npos);
  // The add comes first because nftables refuses to delete a table that does not exist, and one
  // failed command rejects the whole batch. Adding an existing table is harmless, so the pair
  // works on a first run too.
  EXPECT_LT(add, del);
  EXPECT_TRUE(text.starts_with(R"({"nftables":[)"));
  EXPECT_TRUE(Has(text, R"("policy":"accept")"));
  Policy on = DefaultPolicy();
  on.firewall_enabled = true;
  EXPECT_TRUE(Has(RenderRuleset(on, Facts()), R"("policy":"drop")"));
}

TEST(Ruleset, NoUserTextEntersTheRuleset) {
  Policy policy = DefaultPolicy();
  const std::string evil = "x\" } ]; flush ruleset; \n add rule";
  policy.ports.push_back({evil, 8080, kProtocolTcp, kIpVersionAny, kScopeAll, evil, true, false});
  policy.applications.push_back({evil, "/opt/" + evil, kIpVersionAny, kScopeAll, evil, true});
  HostFacts facts = Facts();
  // The key must equal the application's path exactly, since that is how port 7000 reaches the
  // ruleset although the path itself must not.
  facts.program_ports["/opt/" + evil] = {{7000}, {}};
  const auto text = RenderRuleset(policy, facts);
  EXPECT_FALSE(Has(text, "flush"));
  EXPECT_FALSE(Has(text, "/opt/"));
  EXPECT_TRUE(Has(text, "8080"));
  EXPECT_TRUE(Has(text, "7000"));
}

TEST(Ruleset, ExceptionsFollowEnabledEntriesScopesAndTheExceptionsSwitch) {
  Policy policy = DefaultPolicy();
  policy.services[kServiceUpnp].enabled = true;
  policy.ports.push_back({"a", 8080, kProtocolTcp, kIpVersionAny, kScopeAll, "*", true, false});
  policy.ports.push_back(
      {"b", 8081, kProtocolUdp, kIpVersionAny, kScopeLocalSubnet, "*", true, false});
  // The first of the two closing flags is off here, so 8082 must not appear.
  policy.ports.push_back({"off", 8082, kProtocolTcp, kIpVersionAny, kScopeAll, "*", false, false});
  const auto text = RenderRuleset(policy, Facts());
  EXPECT_TRUE(Has(text, R"({"payload":{"protocol":"tcp","field":"dport"}},"right":8080})"));
  EXPECT_TRUE(Has(text, R"({"prefix":{"addr":"192.168.1.0","len":24}})"));
  EXPECT_TRUE(Has(text, "8081"));
  // No port entry above names 2869; it comes from the enabled UPnP service.
  EXPECT_TRUE(Has(text, "2869"));
  EXPECT_FALSE(Has(text, "8082"));

  // The switch overrides entries that are themselves still enabled, so all three ports must
  // vanish.
  policy.exceptions_not_allowed = true;
  const auto closed = RenderRuleset(policy, Facts());
  for (const char* port : {"8080", "8081", "2869"}) EXPECT_FALSE(Has(closed, port)) << port;
  EXPECT_TRUE(Has(closed, "ssdp replies")) << "the host's own needs stay";

  // Without prefixes there is no local subnet to admit, only the any-source port.
  policy.exceptions_not_allowed = false;
  const auto no_subnet = RenderRuleset(policy, HostFacts{});
  EXPECT_TRUE(Has(no_subnet, "8080"));
  EXPECT_FALSE(Has(no_subnet, "8081"));
  EXPECT_FALSE(Has(no_subnet, "ssdp replies"));
}

TEST(Ruleset, ManyPortsShareOneRule) {
  Policy policy = DefaultPolicy();
  for (int port = 1000; port < 1100; ++port) {
    policy.ports.push_back({"p", port, kProtocolTcp, kIpVersionAny, kScopeAll, "*", true, false});
  }
  const auto text = RenderRuleset(policy, Facts());
  // Counts the comment label, which appears once per rule, so a rule for each port would give 100
  // instead of 1.
  std::size_t rules = 0;
  for (auto at = text.find("\"comment\":\"open ports\""); at != std::string::npos;
       at = text.find("\"comment\":\"open ports\"", at + 1)) {
    ++rules;
  }
  EXPECT_EQ(rules, 1u);
  EXPECT_TRUE(Has(text, R"({"set":[1000,1001,)"));
}

TEST(HostFacts, PrefixesAreNormalised) {
  const auto prefixes = NormalisePrefixes({{false, "10.1.2.3", 24},
                                           {false, "10.1.2.200", 24},
                                           {false, "10.1.0.0", 16},
                                           {false, "192.168.5.7", 32},
                                           {true, "fe80::1234", 64},
                                           {true, "fe80::99", 64},
                                           {true, "bogus", 64}});
  EXPECT_EQ(prefixes,
            (std::vector<Prefix>{
                {false, "10.1.0.0", 16}, {false, "192.168.5.7", 32}, {true, "fe80::", 64}}));
}

TEST(HostFacts, SocketTablesGiveListeningPortsButNotLoopbackOnes) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "111 1 0 100 0 0 10 0\n"
      "   1: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "222 1 0 100 0 0 10 0\n"
      "   2: 0101A8C0:D431 0201A8C0:0016 01 00000000:00000000 00:00000000 00000000     0        0 "
      "333 1 0 100 0 0 10 0\n"
      "   3: 0101A8C0:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "444 1 0 100 0 0 10 0\n";
  EXPECT_EQ(ParseSocketTable(tcp, false, "0A"),
            (std::map<std::uint64_t, std::uint16_t>{{111, 8080}, {444, 8081}}));
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 555 1 0 100 0 0 10 0\n"
      "   1: 00000000000000000000000001000000:0019 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 666 1 0 100 0 0 10 0\n";
  // Inode 666 listens on ::1, whose last 32-bit word reads 01000000 in this table, so only port 22
  // (0016) remains.
  EXPECT_EQ(ParseSocketTable(tcp6, true, "0A"),
            (std::map<std::uint64_t, std::uint16_t>{{555, 22}}));
}

}  // namespace
}  // namespace portwright::fw
