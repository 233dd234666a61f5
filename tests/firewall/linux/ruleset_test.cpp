/*
 * Checks how a policy and the facts about a host become nftables JSON, and how the kernel's table
 * is brought from one state to the next. RenderTable yields a shape and named port sets. From
 * these comes either a batch that replaces the whole table or, when only set elements differ, a
 * smaller update guarded by a fingerprint. The last tests cover where the facts come from:
 * interface prefixes and the kernel's socket tables. Everything works on text and values, so no
 * ruleset is loaded.
 */
#include "firewall/linux/nft_ruleset.h"

#include <gtest/gtest.h>

#include <functional>

#include "firewall/linux/host_interfaces.h"
#include "firewall/linux/listening_sockets.h"

namespace portwright::fw {
namespace {

bool Has(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

// One IPv4 and one IPv6 prefix. Rules for the local subnet are rendered only when there are
// prefixes, so tests of that scope depend on these.
HostFacts Facts() {
  HostFacts facts;
  facts.local_prefixes = {{false, "192.168.1.0", 24}, {true, "fe80::", 64}};
  return facts;
}

TEST(Ruleset, ReplacesTheWholeTableInOneBatch) {
  const auto text = RenderRuleset(DefaultPolicy(), Facts());
  const auto add = text.find(R"({"add":{"table":{"family":"inet","name":"portwright"}}})");
  const auto del = text.find(R"({"delete":{"table":{"family":"inet","name":"portwright"}}})");
  // Both must be found before their order is compared: npos is the largest value, so a missing
  // delete would pass the comparison below.
  ASSERT_NE(add, std::string::npos);
  ASSERT_NE(del, std::string::npos);
  // Deleting a table that does not exist is an error and would fail the batch. Adding it first
  // makes the delete work on a fresh host as well as on one that already has the table.
  EXPECT_LT(add, del);
  EXPECT_TRUE(text.starts_with(R"({"nftables":[)"));
  EXPECT_TRUE(Has(text, R"("policy":"accept")"));
  Policy on = DefaultPolicy();
  on.firewall_enabled = true;
  EXPECT_TRUE(Has(RenderRuleset(on, Facts()), R"("policy":"drop")"));
}

// The kernel would make a 16-bit set without flags a bitmap, whose every element added or
// deleted is looked up in a list of all of them; a set whose elements may time out gets a hash.
// None of ours is given a timeout, so none expires.
TEST(Ruleset, PortSetsAreHashSetsWhoseElementsNeverExpire) {
  Policy policy = DefaultPolicy();
  policy.services[kServiceUpnp].enabled = true;
  policy.ports.push_back({"a", 8080, kProtocolTcp, kIpVersionAny, kScopeAll, "*", true, false});
  HostFacts facts = Facts();
  policy.applications.push_back({"p", "/opt/p", kIpVersionAny, kScopeAll, "*", true});
  // The program listens on TCP only. Its empty UDP list must not produce a set, or the count below
  // would be five.
  facts.program_ports["/opt/p"] = {{7000}, {}};
  const auto table = RenderTable(policy, facts);
  ASSERT_EQ(table.port_sets.size(), 4u);  // services (two), open ports, programs
  for (const auto& [name, ports] : table.port_sets) {
    EXPECT_TRUE(
        Has(table.shape, R"("name":")" + name +
                             R"(","type":"inet_service","flags":["timeout"],"gc-interval":86400})"))
        << name;
  }
  // The colon matters: the sets do carry "timeout" as a flag, and only a timeout given as a key
  // with a value would match here.
  EXPECT_FALSE(Has(RenderRuleset(policy, facts), R"("timeout":)")) << "no element times out";
}

TEST(Ruleset, NoUserTextEntersTheRuleset) {
  Policy policy = DefaultPolicy();
  // A quote, closing brackets, a line break and an nft command, any of which would change the
  // batch if it were copied in unescaped. It is used as name, address and part of the path.
  const std::string evil = "x\" } ]; flush ruleset; \n add rule";
  policy.ports.push_back({evil, 8080, kProtocolTcp, kIpVersionAny, kScopeAll, evil, true, false});
  policy.applications.push_back({evil, "/opt/" + evil, kIpVersionAny, kScopeAll, evil, true});
  HostFacts facts = Facts();
  facts.program_ports["/opt/" + evil] = {{7000}, {}};
  const auto text = RenderRuleset(policy, facts);
  EXPECT_FALSE(Has(text, "flush"));
  EXPECT_FALSE(Has(text, "/opt/"));
  // Finding the port numbers shows that both entries were rendered, so the text is absent because
  // it is left out and not because the entries were skipped.
  EXPECT_TRUE(Has(text, "8080"));
  EXPECT_TRUE(Has(text, "7000"));
}

TEST(Ruleset, ExceptionsFollowEnabledEntriesScopesAndTheExceptionsSwitch) {
  Policy policy = DefaultPolicy();
  policy.services[kServiceUpnp].enabled = true;
  policy.ports.push_back({"a", 8080, kProtocolTcp, kIpVersionAny, kScopeAll, "*", true, false});
  // The address says "*" but the scope is the local subnet, and the scope decides: the port lands
  // in the "local" set.
  policy.ports.push_back(
      {"b", 8081, kProtocolUdp, kIpVersionAny, kScopeLocalSubnet, "*", true, false});
  policy.ports.push_back({"off", 8082, kProtocolTcp, kIpVersionAny, kScopeAll, "*", false, false});
  const auto text = RenderRuleset(policy, Facts());
  // A set is named after its kind of entry, its protocol and the sources it admits. The disabled
  // port 8082 has no set, and the UPnP service brings two, for TCP 2869 and UDP 1900.
  EXPECT_EQ(RenderTable(policy, Facts()).port_sets,
            (std::map<std::string, std::set<std::uint16_t>>{{"open_ports_tcp_any", {8080}},
                                                            {"open_ports_udp_local", {8081}},
                                                            {"services_tcp_local", {2869}},
                                                            {"services_udp_local", {1900}}}));
  EXPECT_TRUE(Has(
      text, R"({"payload":{"protocol":"tcp","field":"dport"}},"right":"@open_ports_tcp_any"})"));
  EXPECT_TRUE(Has(text, R"({"prefix":{"addr":"192.168.1.0","len":24}})"));
  EXPECT_TRUE(Has(text, "8081"));
  EXPECT_TRUE(Has(text, "2869"));
  EXPECT_FALSE(Has(text, "8082"));

  policy.exceptions_not_allowed = true;
  const auto closed = RenderRuleset(policy, Facts());
  for (const char* port : {"8080", "8081", "2869"}) EXPECT_FALSE(Has(closed, port)) << port;
  EXPECT_TRUE(Has(closed, "ssdp replies")) << "the host's own needs stay";

  // Without prefixes there is no local subnet to admit, only the any-source port.
  policy.exceptions_not_allowed = false;
  // Port 8081 and the SSDP replies both depend on the source lying in a local prefix. With none
  // known their rules vanish instead of admitting any source.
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
  std::size_t rules = 0;
  // Counts rules by their comment text, resuming one character after each match so that the search
  // moves on.
  for (auto at = text.find("\"comment\":\"open ports\""); at != std::string::npos;
       at = text.find("\"comment\":\"open ports\"", at + 1)) {
    ++rules;
  }
  EXPECT_EQ(rules, 1u);
  EXPECT_EQ(RenderTable(policy, Facts()).port_sets.at("open_ports_tcp_any").size(), 100u);
  // Elements are written in ascending order, so the same ports always give the same text.
  EXPECT_TRUE(Has(text, R"("name":"open_ports_tcp_any","elem":[1000,1001,)"));
}

PortRecord OpenPort(int port, std::int32_t protocol, std::int32_t scope) {
  return {"p", port, protocol, kIpVersionAny, scope, "*", true, false};
}

Policy PolicyWith(std::vector<PortRecord> ports) {
  Policy policy = DefaultPolicy();
  policy.ports = std::move(ports);
  return policy;
}

// The fingerprint element a batch puts into the table, empty when it adds none.
std::string AddedFingerprint(const std::string& batch) {
  const std::string marker =
      R"({"add":{"element":{"family":"inet","table":"portwright","name":"fingerprint","elem":[)";
  // Only an add matches the marker; the delete of an old fingerprint does not. The cut falls at
  // the first closing bracket, which ends the inner concat list, so the result is a prefix of the
  // element that is good for comparing but is not complete JSON.
  const auto at = batch.find(marker);
  if (at == std::string::npos) return "";
  return batch.substr(at + marker.size(), batch.find(']', at + marker.size()) - at - marker.size());
}

TEST(Ruleset, PortChangesAloneUpdateSetElementsAndLeaveWhatAReplaceLeaves) {
  const Policy before =
      PolicyWith({OpenPort(8080, kProtocolTcp, kScopeAll), OpenPort(8081, kProtocolTcp, kScopeAll),
                  OpenPort(5353, kProtocolUdp, kScopeLocalSubnet)});
  Policy after = before;
  // Port 8081 becomes 9000, 5354 joins the UDP set, and 8080 only gets a new name. Names are not
  // rendered, so the rename must leave no trace in the update.
  after.ports[1].port = 9000;
  after.ports.push_back(OpenPort(5354, kProtocolUdp, kScopeLocalSubnet));
  after.ports[0].name = "renamed";
  const auto from = RenderTable(before, Facts());
  const auto to = RenderTable(after, Facts());
  EXPECT_NE(from.Fingerprint(), to.Fingerprint());

  const auto update = UpdateBatch(from, to);
  ASSERT_TRUE(update.has_value());
  const std::string element = R"({"element":{"family":"inet","table":"portwright","name":")";
  // The 64-bit value is stored as two 32-bit numbers, high half first: 4294967298, which is 2^32 +
  // 2, becomes "1,2".
  const auto fingerprint = [](std::uint64_t f) {
    return std::to_string(f >> 32) + "," + std::to_string(f & 0xffffffffu);
  };
  // The old fingerprint is deleted first. nft applies a batch as a whole or not at all, so if the
  // kernel's table lacks that element, the delete fails and no port changes. Within a set the
  // removal of 8081 precedes the addition of 9000, and the unchanged 8080 and 5353 are not
  // mentioned.
  EXPECT_EQ(*update,
            "{\"nftables\":[\n"
            "{\"delete\":" +
                element + R"(fingerprint","elem":[{"concat":[)" + fingerprint(from.Fingerprint()) +
                "]}]}}},\n" + "{\"add\":" + element + R"(fingerprint","elem":[{"concat":[)" +
                fingerprint(to.Fingerprint()) + "]}]}}},\n" + "{\"delete\":" + element +
                R"(open_ports_tcp_any","elem":[8081]}}},)" + "\n" + "{\"add\":" + element +
                R"(open_ports_tcp_any","elem":[9000]}}},)" + "\n" + "{\"add\":" + element +
                R"(open_ports_udp_local","elem":[5354]}}})" + "\n]}\n");
  // Later updates start by deleting this element, so they must find the same one whether the table
  // was last updated or replaced.
  EXPECT_EQ(AddedFingerprint(*update), AddedFingerprint(ReplaceBatch(to)))
      << "an update leaves the fingerprint a replace would";

  // A change that renders the same table still asks the kernel whether it holds it.
  const auto same = UpdateBatch(to, RenderTable(after, Facts()));
  ASSERT_TRUE(same.has_value());
  // Deleting and adding back an equal fingerprint changes nothing in a matching table, but fails
  // if the table is gone or differs.
  EXPECT_TRUE(Has(*same, R"({"delete":)" + element + "fingerprint"));
  EXPECT_FALSE(Has(*same, "open_ports"));
}

TEST(Ruleset, AnyChangeBeyondSetElementsReplacesTheTable) {
  const Policy base = PolicyWith(
      {OpenPort(8080, kProtocolTcp, kScopeAll), OpenPort(5353, kProtocolUdp, kScopeLocalSubnet)});
  struct Case {
    const char* what;
    std::function<void(Policy&, HostFacts&)> change;
  };
  // Each change alters the table's shape: its chain policy, its rules or which sets exist.
  // Removing 5353 empties the only UDP set, and UDP 7000 for all sources needs one that was not
  // there, so neither can be expressed as a change of elements.
  const std::vector<Case> cases = {
      {"firewall switched on", [](Policy& p, HostFacts&) { p.firewall_enabled = true; }},
      {"exceptions not allowed", [](Policy& p, HostFacts&) { p.exceptions_not_allowed = true; }},
      {"a set becomes empty", [](Policy& p, HostFacts&) { p.ports.pop_back(); }},
      {"a set comes into being",
       [](Policy& p, HostFacts&) { p.ports.push_back(OpenPort(7000, kProtocolUdp, kScopeAll)); }},
      {"a service enabled", [](Policy& p, HostFacts&) { p.services[kServiceUpnp].enabled = true; }},
      {"the local subnet moved",
       [](Policy&, HostFacts& f) {
         // Entry 0 is the IPv4 prefix. Prefixes are written into the rules, not into the port
         // sets.
         f.local_prefixes[0] = {false, "192.168.2.0", 24};
       }},
  };
  const auto from = RenderTable(base, Facts());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for every case keep one change from carrying over into the next.
    Policy policy = base;
    HostFacts facts = Facts();
    c.change(policy, facts);
    EXPECT_FALSE(UpdateBatch(from, RenderTable(policy, facts)).has_value());
  }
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
  // The result maps each socket's inode to its port.
  EXPECT_EQ(ParseSocketTable(tcp, false, "0A"),
            (std::map<std::uint64_t, std::uint16_t>{{111, 8080}, {444, 8081}}));
  // IPv6 rows have the same columns with longer addresses. Row 0 listens on any address at 0016,
  // that is 22. Row 1 is ::1, whose last four bytes appear reversed as 01000000, so it is dropped
  // as loopback.
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 555 1 0 100 0 0 10 0\n"
      "   1: 00000000000000000000000001000000:0019 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000     0        0 666 1 0 100 0 0 10 0\n";
  EXPECT_EQ(ParseSocketTable(tcp6, true, "0A"),
            (std::map<std::uint64_t, std::uint16_t>{{555, 22}}));
}

}  // namespace
}  // namespace portwright::fw
