#include "firewall/linux/nft_ruleset.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string_view>

namespace portwright::fw {
namespace {

using PortSet = std::set<std::uint16_t>;

// Port exceptions of one kind, by source scope and protocol.
struct PortGroups {
  PortSet any_tcp, any_udp, local_tcp, local_udp;

  void Add(std::int32_t scope, std::int32_t protocol, std::uint16_t port) {
    const bool local = scope == kScopeLocalSubnet;
    if (protocol == kProtocolTcp) {
      (local ? local_tcp : any_tcp).insert(port);
    } else if (protocol == kProtocolUdp) {
      (local ? local_udp : any_udp).insert(port);
    }
  }
};

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The members that place a set, chain, rule or set element in our table.
std::string InTable() {
  return std::string(R"("family":")") + kTableFamily + R"(","table":")" + kTableName + "\"";
}

// The table itself, as an object of an add or delete command.
std::string TableObject() {
  return std::string(R"("table":{"family":")") + kTableFamily + R"(","name":")" + kTableName +
         "\"}";
}

std::string Payload(const std::string& protocol, const std::string& field) {
  return R"({"payload":{"protocol":")" + protocol + R"(","field":")" + field + R"("}})";
}

std::string Meta(const std::string& key) {
  return R"({"meta":{"key":")" + key + R"("}})";
}

std::string Match(const std::string& left, const std::string& right, const std::string& op = "==") {
  return R"({"match":{"op":")" + op + R"(","left":)" + left + R"(,"right":)" + right + "}}";
}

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

std::string Words(const std::vector<std::string>& words) {
  return SetOf(words, [](const std::string& word) { return Quoted(word); });
}

std::string Prefixes(const std::vector<Prefix>& prefixes) {
  return SetOf(prefixes, [](const Prefix& p) {
    return R"({"prefix":{"addr":")" + p.network + R"(","len":)" + std::to_string(p.length) + "}}";
  });
}

// Commands of one batch, each a JSON object without the separators between them.
class Batch {
 public:
  void Command(const std::string& verb, const std::string& object) {
    if (!text_.empty()) text_ += ",\n";
    text_ += "{\"" + verb + "\":{" + object + "}}";
  }

  void Rule(const std::string& comment, const std::vector<std::string>& matches) {
    outline_.push_back("rule input " + comment);
    std::string expr;
    for (const auto& m : matches) expr += m + ",";
    Command("add", R"("rule":{)" + InTable() + R"(,"chain":"input","comment":)" + Quoted(comment) +
                       R"(,"expr":[)" + expr + R"({"accept":null}]})");
  }

  const std::string& Commands() const { return text_; }
  std::vector<std::string>& Outline() { return outline_; }

 private:
  std::string text_;
  std::vector<std::string> outline_;
};

std::string Wrapped(const std::string& commands) {
  return "{\"nftables\":[\n" + commands + "\n]}\n";
}

std::string SetName(const std::string& kind, const char* protocol, bool local) {
  return kind + "_" + protocol + (local ? "_local" : "_any");
}

// `verb` ("add" or "delete") the elements of one set; `elements` is a JSON list body.
std::string ElementCommand(const std::string& verb, const std::string& set,
                           const std::string& elements) {
  return "{\"" + verb + R"(":{"element":{)" + InTable() + R"(,"name":")" + set + R"(","elem":[)" +
         elements + "]}}}";
}

std::string PortList(const std::set<std::uint16_t>& ports) {
  std::string text;
  for (auto port : ports) {
    if (!text.empty()) text += ',';
    text += std::to_string(port);
  }
  return text;
}

constexpr const char* kFingerprintSet = "fingerprint";

std::string FingerprintElement(std::uint64_t fingerprint) {
  return R"({"concat":[)" + std::to_string(fingerprint >> 32) + "," +
         std::to_string(fingerprint & 0xffffffffu) + "]}";
}

// Each group of ports is a named set of `kind`, matched by one rule per source family.
void PortRules(Batch& batch, Ruleset& table, const std::string& kind, const std::string& comment,
               const PortGroups& groups, const std::vector<Prefix>& v4,
               const std::vector<Prefix>& v6) {
  struct Group {
    const PortSet& ports;
    const char* protocol;
    bool local;
  };
  for (const Group g :
       {Group{groups.any_tcp, "tcp", false}, Group{groups.any_udp, "udp", false},
        Group{groups.local_tcp, "tcp", true}, Group{groups.local_udp, "udp", true}}) {
    // With no prefix of a family there is no local subnet of it to admit.
    if (g.ports.empty() || (g.local && v4.empty() && v6.empty())) continue;
    const std::string name = SetName(kind, g.protocol, g.local);
    // For a 16-bit key the kernel would choose its bitmap set, which looks up each element
    // it adds or deletes in a list of all of them: thousands of ports then take minutes. A set
    // whose elements may time out cannot be a bitmap, and the hash set it gets instead costs
    // the same for each element however many there are. Ours never time out (none is given a
    // timeout), so the kernel's sweep for expired ones runs once a day only.
    batch.Command("add", R"("set":{)" + InTable() + R"(,"name":")" + name +
                             R"(","type":"inet_service","flags":["timeout"],"gc-interval":86400})");
    table.port_sets[name] = g.ports;
    const std::string dport = Match(Payload(g.protocol, "dport"), Quoted("@" + name));
    if (!g.local) {
      batch.Rule(comment, {dport});
      continue;
    }
    if (!v4.empty()) batch.Rule(comment, {Match(Payload("ip", "saddr"), Prefixes(v4)), dport});
    if (!v6.empty()) batch.Rule(comment, {Match(Payload("ip6", "saddr"), Prefixes(v6)), dport});
  }
}

}  // namespace

std::uint64_t Ruleset::Fingerprint() const {
  // FNV-1a: the same on every build, so any process can tell what the kernel holds.
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::string_view bytes) {
    for (const unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  mix(shape);
  for (const auto& [name, ports] : port_sets) {
    mix(std::string_view("\0", 1));
    mix(name);
    for (auto port : ports) {
      const char bytes[] = {':', static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
      mix(std::string_view(bytes, sizeof bytes));
    }
  }
  return hash;
}

Ruleset RenderTable(const Policy& policy, const HostFacts& facts) {
  std::vector<Prefix> v4, v6;
  for (const auto& p : facts.local_prefixes) (p.ipv6 ? v6 : v4).push_back(p);

  Ruleset table;
  Batch batch;
  const std::string table_object = TableObject();
  batch.Command("add", table_object);
  batch.Command("delete", table_object);
  batch.Command("add", table_object);
  batch.Command("add", R"("set":{)" + InTable() + R"(,"name":")" + kFingerprintSet +
                           R"(","type":["mark","mark"]})");
  batch.Command("add", R"("chain":{)" + InTable() + R"(,"name":"input",)" +
                           R"("type":"filter","hook":"input","prio":0,"policy":")" +
                           (policy.firewall_enabled ? "drop" : "accept") + R"("})");

  // What a host needs whatever the exceptions say.
  batch.Rule("established",
             {Match(R"({"ct":{"key":"state"}})", R"(["established","related"])", "in")});
  batch.Rule("loopback", {Match(Meta("iif"), Quoted("lo"))});
  batch.Rule("icmp", {Match(Payload("icmp", "type"),
                            Words({"echo-reply", "destination-unreachable", "echo-request",
                                   "time-exceeded", "parameter-problem"}))});
  batch.Rule("icmpv6",
             {Match(Payload("icmpv6", "type"),
                    Words({"destination-unreachable", "packet-too-big", "time-exceeded",
                           "parameter-problem", "echo-request", "echo-reply", "mld-listener-query",
                           "nd-router-advert", "nd-neighbor-solicit", "nd-neighbor-advert",
                           "nd-redirect"}))});
  // Offers and acknowledgements may be broadcast, which connection tracking does not pair.
  batch.Rule("dhcp client",
             {Match(Payload("udp", "sport"), "67"), Match(Payload("udp", "dport"), "68")});
  batch.Rule("dhcpv6 client",
             {Match(Payload("ip6", "saddr"), R"({"prefix":{"addr":"fe80::","len":10}})"),
              Match(Payload("udp", "sport"), "547"), Match(Payload("udp", "dport"), "546")});
  // Answers to our own SSDP searches come unicast from port 1900, while the search went to
  // the multicast group, so connection tracking does not see them as replies.
  const std::string unicast = Match(Meta("pkttype"), Quoted("host"));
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
    PortRules(batch, table, "services", "services", services, v4, v6);

    PortGroups ports;
    for (const auto& p : policy.ports) {
      if (p.enabled && p.port >= 1 && p.port <= 65535) {
        ports.Add(p.scope, p.protocol, static_cast<std::uint16_t>(p.port));
      }
    }
    PortRules(batch, table, "open_ports", "open ports", ports, v4, v6);

    PortGroups programs;
    for (const auto& a : policy.applications) {
      if (!a.enabled) continue;
      const auto found = facts.program_ports.find(a.path);
      if (found == facts.program_ports.end()) continue;
      for (auto port : found->second.tcp) programs.Add(a.scope, kProtocolTcp, port);
      for (auto port : found->second.udp) programs.Add(a.scope, kProtocolUdp, port);
    }
    PortRules(batch, table, "programs", "authorized programs", programs, v4, v6);
  }
  table.shape = batch.Commands();
  table.outline = std::move(batch.Outline());
  table.outline.insert(table.outline.begin(),
                       std::string("chain input ") + (policy.firewall_enabled ? "drop" : "accept"));
  return table;
}

std::string ReplaceBatch(const Ruleset& table) {
  std::string commands = table.shape;
  commands +=
      ",\n" + ElementCommand("add", kFingerprintSet, FingerprintElement(table.Fingerprint()));
  for (const auto& [name, ports] : table.port_sets) {
    commands += ",\n" + ElementCommand("add", name, PortList(ports));
  }
  return Wrapped(commands);
}

std::optional<std::string> UpdateBatch(const Ruleset& from, const Ruleset& to) {
  // The same shape declares the same sets; a declared set always has elements.
  if (from.shape != to.shape || from.port_sets.size() != to.port_sets.size()) return std::nullopt;
  std::string commands =
      ElementCommand("delete", kFingerprintSet, FingerprintElement(from.Fingerprint())) + ",\n" +
      ElementCommand("add", kFingerprintSet, FingerprintElement(to.Fingerprint()));
  for (const auto& [name, after] : to.port_sets) {
    const auto found = from.port_sets.find(name);
    if (found == from.port_sets.end()) return std::nullopt;
    const auto& before = found->second;
    PortSet gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::inserter(gone, gone.end()));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    if (!gone.empty()) commands += ",\n" + ElementCommand("delete", name, PortList(gone));
    if (!added.empty()) commands += ",\n" + ElementCommand("add", name, PortList(added));
  }
  return Wrapped(commands);
}

std::string RenderRuleset(const Policy& policy, const HostFacts& facts) {
  return ReplaceBatch(RenderTable(policy, facts));
}

}  // namespace portwright::fw
