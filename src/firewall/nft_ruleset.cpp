/*
 * Renders a policy and the host's facts as one JSON batch that rebuilds the nftables table inet
 * portwright from nothing. String helpers build the match expressions, Batch joins commands in the
 * order given, and PortRules turns grouped ports into accept rules. The chain's default verdict
 * carries the firewall switch, while every rule only accepts. Rules the host needs come first,
 * then the policy's exceptions unless these are not allowed.
 */
#include "firewall/nft_ruleset.h"

#include <cstdint>
#include <set>
#include <sstream>

namespace portwright::fw {
namespace {

using PortSet = std::set<std::uint16_t>;

// Port exceptions of one kind, by source scope and protocol.
struct PortGroups {
  // Ordered sets merge duplicates and make the text independent of the order in which entries were
  // added.
  PortSet any_tcp, any_udp, local_tcp, local_udp;

  // A scope other than the local subnet counts as open to any source; a protocol other than TCP or
  // UDP adds nothing.
  void Add(std::int32_t scope, std::int32_t protocol, std::uint16_t port) {
    const bool local = scope == kScopeLocalSubnet;
    if (protocol == kProtocolTcp) {
      (local ? local_tcp : any_tcp).insert(port);
    } else if (protocol == kProtocolUdp) {
      (local ? local_udp : any_udp).insert(port);
    }
  }
};

// Does no escaping, so the text must hold no quote or backslash; callers here pass fixed words.
std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string Payload(const std::string& protocol, const std::string& field) {
  return R"({"payload":{"protocol":")" + protocol + R"(","field":")" + field + R"("}})";
}

std::string Meta(const std::string& key) {
  return R"({"meta":{"key":")" + key + R"("}})";
}

// Both sides are inserted as raw JSON, so a string operand must already be quoted while a number
// such as 67 goes in bare.
std::string Match(const std::string& left, const std::string& right, const std::string& op = "==") {
  return R"({"match":{"op":")" + op + R"(","left":)" + left + R"(,"right":)" + right + "}}";
}

// A single item is rendered without a set around it: port 443 gives 443, while 80 and 443 give
// {"set":[80,443]}. Callers check for empty port and prefix lists first, since those would give an
// empty set.
template <class Items, class Render>
std::string SetOf(const Items& items, Render render) {
  if (items.size() == 1) return render(*items.begin());
  std::string text = R"({"set":[)";
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ',';
    first = false;
    text += render(item);
  }
  return text + "]}";
}

std::string Ports(const PortSet& ports) {
  return SetOf(ports, [](std::uint16_t port) { return std::to_string(port); });
}

std::string Words(const std::vector<std::string>& words) {
  return SetOf(words, [](const std::string& word) { return Quoted(word); });
}

std::string Prefixes(const std::vector<Prefix>& prefixes) {
  return SetOf(prefixes, [](const Prefix& p) {
    return R"({"prefix":{"addr":")" + p.network + R"(","len":)" + std::to_string(p.length) + "}}";
  });
}

class Batch {
 public:
  void Command(const std::string& verb, const std::string& object) {
    // The separator goes before each command but the first, because JSON allows no trailing comma.
    out_ << (first_ ? "\n" : ",\n") << "{\"" << verb << "\":{" << object << "}}";
    first_ = false;
  }

  // All matches must hold for the rule to accept, and an empty list would accept every packet.
  // Each match can end in a comma because the accept verdict always closes the array.
  void Rule(const std::string& comment, const std::vector<std::string>& matches) {
    std::string expr;
    for (const auto& m : matches) expr += m + ",";
    Command("add", R"("rule":{"family":"inet","table":"portwright","chain":"input","comment":)" +
                       Quoted(comment) + R"(,"expr":[)" + expr + R"({"accept":null}]})");
  }

  std::string Text() const { return "{\"nftables\":[" + out_.str() + "\n]}\n"; }

 private:
  std::ostringstream out_;
  bool first_ = true;
};

// A local group needs one rule per address family, since no packet has both an ip and an ip6
// source. With prefixes of both families, local TCP 139 and 445 become two rules sharing one port
// set.
void PortRules(Batch& batch, const std::string& comment, const PortGroups& groups,
               const std::vector<Prefix>& v4, const std::vector<Prefix>& v6) {
  struct Group {
    const PortSet& ports;
    const char* protocol;
    bool local;
  };
  for (const Group g :
       {Group{groups.any_tcp, "tcp", false}, Group{groups.any_udp, "udp", false},
        Group{groups.local_tcp, "tcp", true}, Group{groups.local_udp, "udp", true}}) {
    if (g.ports.empty()) continue;
    const std::string dport = Match(Payload(g.protocol, "dport"), Ports(g.ports));
    if (!g.local) {
      batch.Rule(comment, {dport});
      continue;
    }
    // With no prefix of a family there is no local subnet of it to admit.
    if (!v4.empty()) batch.Rule(comment, {Match(Payload("ip", "saddr"), Prefixes(v4)), dport});
    if (!v6.empty()) batch.Rule(comment, {Match(Payload("ip6", "saddr"), Prefixes(v6)), dport});
  }
}

}  // namespace

std::string RenderRuleset(const Policy& policy, const HostFacts& facts) {
  std::vector<Prefix> v4, v6;
  // Split by family because each prefix set is matched against that family's own source address
  // field.
  for (const auto& p : facts.local_prefixes) (p.ipv6 ? v6 : v4).push_back(p);

  Batch batch;
  const std::string table = R"("table":{"family":"inet","name":"portwright"})";
  // The first add keeps the delete from failing when the table does not exist yet; the delete
  // drops the old chain and rules, and the last add starts empty. nftables applies a batch as one
  // transaction, so no packet meets a half-built table.
  batch.Command("add", table);
  batch.Command("delete", table);
  batch.Command("add", table);
  // With the firewall off the same rules are still written, but unmatched packets are accepted
  // too.
  batch.Command("add",
                std::string(R"("chain":{"family":"inet","table":"portwright","name":"input",)") +
                    R"("type":"filter","hook":"input","prio":0,"policy":")" +
                    (policy.firewall_enabled ? "drop" : "accept") + R"("})");

  // What a host needs whatever the exceptions say.
  batch.Rule("established",
             {Match(R"({"ct":{"key":"state"}})", R"(["established","related"])", "in")});
  // Without this, a drop policy would cut off programs on the host that talk to each other over
  // loopback.
  batch.Rule("loopback", {Match(Meta("iif"), Quoted("lo"))});
  batch.Rule("icmp", {Match(Payload("icmp", "type"),
                            Words({"echo-reply", "destination-unreachable", "echo-request",
                                   "time-exceeded", "parameter-problem"}))});
  // IPv6 finds its neighbours and routers through ICMPv6, so dropping the nd types would break
  // IPv6 itself. IPv4 uses ARP for this, which an inet table does not see.
  batch.Rule("icmpv6",
             {Match(Payload("icmpv6", "type"),
                    Words({"destination-unreachable", "packet-too-big", "time-exceeded",
                           "parameter-problem", "echo-request", "echo-reply", "mld-listener-query",
                           "nd-router-advert", "nd-neighbor-solicit", "nd-neighbor-advert",
                           "nd-redirect"}))});
  // Offers and acknowledgements may be broadcast, which connection tracking does not pair.
  batch.Rule("dhcp client",
             {Match(Payload("udp", "sport"), "67"), Match(Payload("udp", "dport"), "68")});
  // The client's request goes to a multicast group and the answer comes from a link-local address,
  // so the established rule does not cover it.
  batch.Rule("dhcpv6 client",
             {Match(Payload("ip6", "saddr"), R"({"prefix":{"addr":"fe80::","len":10}})"),
              Match(Payload("udp", "sport"), "547"), Match(Payload("udp", "dport"), "546")});
  // Answers to our own SSDP searches come unicast from port 1900, while the search went to
  // the multicast group, so connection tracking does not see them as replies.
  const std::string unicast = Match(Meta("pkttype"), Quoted("host"));
  // Only the source port can be fixed, as the searching program's own port varies; the unicast and
  // local prefix matches narrow the rule.
  const std::string ssdp = Match(Payload("udp", "sport"), "1900");
  if (!v4.empty())
    batch.Rule("ssdp replies", {unicast, Match(Payload("ip", "saddr"), Prefixes(v4)), ssdp});
  if (!v6.empty())
    batch.Rule("ssdp replies", {unicast, Match(Payload("ip6", "saddr"), Prefixes(v6)), ssdp});

  if (!policy.exceptions_not_allowed) {
    PortGroups services;
    for (const auto& s : policy.services) {
      if (!s.enabled) continue;
      switch (s.type) {
        case kServiceFileAndPrint:
          for (std::uint16_t port : {137, 138}) services.Add(kScopeLocalSubnet, kProtocolUdp, port);
          for (std::uint16_t port : {139, 445}) services.Add(kScopeLocalSubnet, kProtocolTcp, port);
          break;
        case kServiceUpnp:
          services.Add(kScopeLocalSubnet, kProtocolUdp, 1900);
          services.Add(kScopeLocalSubnet, kProtocolTcp, 2869);
          break;
        case kServiceRemoteDesktop:
          services.Add(kScopeAll, kProtocolTcp, 3389);
          break;
        default:
          break;
      }
    }
    PortRules(batch, "services", services, v4, v6);

    PortGroups ports;
    for (const auto& p : policy.ports) {
      // Skips entries whose number is still 0 and keeps the cast lossless: 65616 would otherwise
      // turn into port 80.
      if (p.enabled && p.port >= 1 && p.port <= 65535) {
        ports.Add(p.scope, p.protocol, static_cast<std::uint16_t>(p.port));
      }
    }
    PortRules(batch, "open ports", ports, v4, v6);

    // Kept apart from the other kinds so that each rule's comment tells where it came from. A port
    // present in two kinds simply gets two accept rules.
    PortGroups programs;
    for (const auto& a : policy.applications) {
      if (!a.enabled) continue;
      // The lookup uses the path exactly as stored, so the facts must be keyed by that same text.
      const auto found = facts.program_ports.find(a.path);
      if (found == facts.program_ports.end()) continue;
      for (auto port : found->second.tcp) programs.Add(a.scope, kProtocolTcp, port);
      for (auto port : found->second.udp) programs.Add(a.scope, kProtocolUdp, port);
    }
    PortRules(batch, "authorized programs", programs, v4, v6);
  }
  return batch.Text();
}

}  // namespace portwright::fw
