#include "firewall/linux/firewalld_projection.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/failure.h"
#include "firewall/linux/firewalld_record.h"
#include "firewall/linux/port_openings.h"
#include "firewall/linux/port_ranges.h"

namespace portwright::fw {
namespace {

constexpr const char* kBusName = "org.fedoraproject.FirewallD1";
constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kMain = "org.fedoraproject.FirewallD1";
constexpr const char* kZone = "org.fedoraproject.FirewallD1.zone";
constexpr const char* kConfigPath = "/org/fedoraproject/FirewallD1/config";
constexpr const char* kConfig = "org.fedoraproject.FirewallD1.config";
constexpr const char* kConfigZone = "org.fedoraproject.FirewallD1.config.zone";
constexpr const char* kConfigService = "org.fedoraproject.FirewallD1.config.service";
constexpr auto kCallTimeout = std::chrono::seconds(20);

using PortList = std::vector<sdbus::Struct<std::string, std::string>>;

// Rich rules are built only from our fixed names, protocol words, port numbers and the
// prefixes that the host's interfaces gave, so no outside text reaches firewalld's parser.
std::string Source(const Prefix& p) {
  return std::string("rule family=\"") + (p.ipv6 ? "ipv6" : "ipv4") + "\" source address=\"" +
         p.network + "/" + std::to_string(p.length) + "\"";
}
std::string ServiceRule(const Prefix& p) {
  return Source(p) + " service name=\"" + kFirewalldLocalService + "\" accept";
}
// Consecutive ports of one protocol are one rule.
std::string PortRule(const Prefix& p, const PortRange& range) {
  return Source(p) + " port port=\"" + SpanText(range, '-') + "\" protocol=\"" + range.protocol +
         "\" accept";
}
bool IsOurServiceRule(const std::string& rule) {
  return rule.find(std::string("service name=\"") + kFirewalldLocalService + "\"") !=
         std::string::npos;
}

std::set<std::string> PortRules(const PortOpenings& o) {
  std::set<std::string> rules;
  const auto ranges = RangesOf(o.local_subnet);
  for (const auto& prefix : o.local_prefixes) {
    for (const auto& range : ranges) rules.insert(PortRule(prefix, range));
  }
  return rules;
}
std::set<std::string> ServiceRules(const PortOpenings& o) {
  std::set<std::string> rules;
  if (o.local_subnet.empty()) return rules;
  for (const auto& prefix : o.local_prefixes) rules.insert(ServiceRule(prefix));
  return rules;
}

// Consecutive ports of one protocol as one entry "FIRST-LAST", as firewall-cmd is told them.
PortList Ports(const std::set<PortKey>& keys) {
  PortList list;
  for (const auto& range : RangesOf(keys)) list.emplace_back(SpanText(range, '-'), range.protocol);
  return list;
}
// An entry as firewalld lists it: "80" or "5000-5010", tcp or udp; nothing for any other
// (sctp, dccp, or a form we do not write).
std::optional<PortRange> RangeOf(const std::string& port, const std::string& protocol) {
  if (protocol != "tcp" && protocol != "udp") return std::nullopt;
  const auto span = ParseSpan(port, '-');
  if (!span) return std::nullopt;
  return PortRange{protocol, span->first, span->second};
}
// Every port that the entries open, whoever's they are: a port inside the administrator's
// range is open as surely as one of its own.
std::set<PortKey> Keys(const PortList& list) {
  std::set<PortKey> keys;
  for (const auto& entry : list) {
    if (const auto range = RangeOf(entry.get<0>(), entry.get<1>())) AddPorts(keys, *range);
  }
  return keys;
}

// firewalld tells a refusal in the error's text: "NAME: details".
bool Says(const sdbus::Error& e, const char* code) {
  return e.getMessage().rfind(code, 0) == 0;
}

class Firewalld : public Projection {
 public:
  Firewalld(std::unique_ptr<sdbus::IConnection> connection, std::filesystem::path record_file)
      : connection_(std::move(connection)), record_file_(std::move(record_file)) {}

  std::string Name() const override { return "firewalld services portwright and portwright-local"; }

  void Apply(const Policy* before, const Policy& after_policy, const HostFacts& facts) override {
    const PortOpenings after = OpeningsOf(after_policy, facts);
    // A store from before the record was kept: what its policy opened is ours.
    const PortOpenings seed = before ? OpeningsOf(*before, facts) : PortOpenings{};
    const std::string what = "changing firewalld's configuration for Portwright";
    std::optional<FirewalldRecord> stored;
    try {
      stored = LoadRecord();
    } catch (const Failure& failure) {
      throw Failure(failure.number(),
                    what + " failed: " + failure.description() + "; firewalld was not changed");
    }
    try {
      const auto zones = Zones();
      ApplyPermanent(after, zones);
      ApplyRuntime(after, zones, stored, seed);
    } catch (const sdbus::Error& e) {
      const Failure failure = Translate(what, e);
      throw Failure(failure.number(), failure.description() + "; " + PutBack(before, facts));
    } catch (const Failure& failure) {
      throw Failure(failure.number(),
                    what + " failed: " + failure.description() + "; " + PutBack(before, facts));
    }
  }

  // A running firewalld filters; only the administrator stops it.
  std::optional<bool> HostFiltering() override { return true; }

  std::string Difference(const Policy& policy, const HostFacts& facts) override {
    const PortOpenings wanted = OpeningsOf(policy, facts);
    std::string differs;
    Guard("reading firewalld's configuration", [&] {
      const auto zones = Zones();
      auto note = [&](const std::string& what) {
        if (differs.empty()) differs = what;
      };
      if (ServiceKeys(kFirewalldService) != wanted.everywhere)
        note("firewalld's service portwright does not hold the open ports");
      if (ServiceKeys(kFirewalldLocalService) != wanted.local_subnet)
        note("firewalld's service portwright-local does not hold the local-subnet ports");
      auto runtime = Proxy(kPath);
      for (const auto& zone : zones) {
        // Our entries stand at run time as ports and port rules, or, after a reload, as our
        // services from the permanent configuration.
        std::vector<std::string> services, rules;
        runtime->callMethod("getServices")
            .onInterface(kZone)
            .withTimeout(kCallTimeout)
            .withArguments(zone)
            .storeResultsTo(services);
        runtime->callMethod("getRichRules")
            .onInterface(kZone)
            .withTimeout(kCallTimeout)
            .withArguments(zone)
            .storeResultsTo(rules);
        const bool has_service =
            std::find(services.begin(), services.end(), kFirewalldService) != services.end();
        const std::set<std::string> have(rules.begin(), rules.end());
        const auto open = RuntimePorts(zone);
        for (const auto& key : wanted.everywhere) {
          if (!open.count(key) && !has_service)
            note("port " + std::to_string(key.second) + "/" + key.first +
                 " is not open in firewalld's zone " + zone);
        }
        if (wanted.everywhere.empty() && has_service)
          note("firewalld's zone " + zone + " still names the service portwright");
        for (const auto& prefix : wanted.local_prefixes) {
          for (const auto& range : RangesOf(wanted.local_subnet)) {
            if (!have.count(PortRule(prefix, range)) && !have.count(ServiceRule(prefix)))
              note("firewalld's zone " + zone + " lacks the rule " + PortRule(prefix, range));
          }
        }
      }
      // What we opened and the store no longer wants: a program that stopped, a zone that no
      // longer filters.
      const auto record = LoadRecord();
      if (!record) return;
      const auto wanted_rules = PortRules(wanted);
      for (const auto& [zone, ours] : record->zones) {
        const RuntimeZone state = ReadRuntimeZone(zone);
        if (!state.exists) continue;
        const bool filters = zones.count(zone) > 0;
        std::set<PortKey> administrators_ports;
        std::set<std::string> administrators_rules;
        PermanentZoneOpenings(zone, administrators_ports, administrators_rules);
        for (const auto& key : ours.ports) {
          if (state.open.count(key) && !(filters && wanted.everywhere.count(key)) &&
              ours.OursToClose(key, administrators_ports)) {
            note("firewalld's zone " + zone + " still opens port " + std::to_string(key.second) +
                 "/" + key.first + ", which Portwright opened and the store no longer describes");
          }
        }
        for (const auto& rule : ours.rules) {
          if (state.rules.count(rule) && !(filters && wanted_rules.count(rule)) &&
              ours.OursToClose(rule, administrators_rules)) {
            note("firewalld's zone " + zone + " still holds the rule " + rule +
                 ", which Portwright added and the store no longer describes");
          }
        }
      }
    });
    return differs;
  }

 private:
  std::unique_ptr<sdbus::IProxy> Proxy(const std::string& path) {
    return sdbus::createProxy(*connection_, kBusName, path);
  }

  // The permanent configuration of the zone `name`.
  std::unique_ptr<sdbus::IProxy> PermanentZone(const std::string& name) {
    sdbus::ObjectPath path;
    Proxy(kConfigPath)
        ->callMethod("getZoneByName")
        .onInterface(kConfig)
        .withTimeout(kCallTimeout)
        .withArguments(name)
        .storeResultsTo(path);
    return Proxy(path);
  }

  static Failure Translate(const std::string& what, const sdbus::Error& e) {
    const bool denied = e.getName() == "org.freedesktop.DBus.Error.AccessDenied" ||
                        Says(e, "NOT_AUTHORIZED") || Says(e, "ACCESS_DENIED");
    return Failure(denied ? error::kAccessDenied : error::kUnspecified,
                   what + " failed: firewalld answered " + e.getName() + ": " + e.getMessage());
  }

  template <class Step>
  static void Guard(const std::string& what, Step step) {
    try {
      step();
    } catch (const sdbus::Error& e) {
      throw Translate(what, e);
    }
  }

  // After a failed change: firewalld back to the policy before it, which the store keeps.
  // Says which way it went.
  std::string PutBack(const Policy* before, const HostFacts& facts) {
    if (before == nullptr) {
      return "firewalld may hold part of the change; the store is unchanged and the next "
             "change or portwright-cli keep applies it again";
    }
    try {
      const PortOpenings openings = OpeningsOf(*before, facts);
      const auto zones = Zones();
      ApplyPermanent(openings, zones);
      // The record as the failed change left it: what it added is ours to take away.
      ApplyRuntime(openings, zones, LoadRecord(), {});
      return "firewalld was put back as it was before the change, as the store still "
             "describes it";
    } catch (const sdbus::Error& e) {
      return "firewalld could not be put back (it answered " + e.getName() + ": " + e.getMessage() +
             ") and may hold part of the change, which the store does not; the next change or "
             "portwright-cli keep brings it in step with the store";
    } catch (const Failure& failure) {
      return "firewalld could not be put back (" + failure.description() +
             ") and may hold part of the change, which the store does not; the next change or "
             "portwright-cli keep brings it in step with the store";
    }
  }

  // The zones that filter this host's traffic: every active one (bound to an interface or a
  // source) and the default zone, which takes the interfaces bound to none.
  std::set<std::string> Zones() {
    auto main = Proxy(kPath);
    std::string default_zone;
    main->callMethod("getDefaultZone")
        .onInterface(kMain)
        .withTimeout(kCallTimeout)
        .storeResultsTo(default_zone);
    std::map<std::string, std::map<std::string, std::vector<std::string>>> active;
    main->callMethod("getActiveZones")
        .onInterface(kZone)
        .withTimeout(kCallTimeout)
        .storeResultsTo(active);
    std::set<std::string> zones{default_zone};
    for (const auto& [zone, bindings] : active) zones.insert(zone);
    return zones;
  }

  // The permanent definition's object, if the service exists.
  std::optional<sdbus::ObjectPath> ServicePath(const char* name) {
    try {
      sdbus::ObjectPath path;
      Proxy(kConfigPath)
          ->callMethod("getServiceByName")
          .onInterface(kConfig)
          .withTimeout(kCallTimeout)
          .withArguments(std::string(name))
          .storeResultsTo(path);
      return path;
    } catch (const sdbus::Error& e) {
      if (Says(e, "INVALID_SERVICE")) return std::nullopt;
      throw;
    }
  }

  std::set<PortKey> ServiceKeys(const char* name) {
    const auto path = ServicePath(name);
    if (!path) return {};
    PortList ports;
    Proxy(*path)
        ->callMethod("getPorts")
        .onInterface(kConfigService)
        .withTimeout(kCallTimeout)
        .storeResultsTo(ports);
    return Keys(ports);
  }

  void DefineService(const char* name, const std::set<PortKey>& keys) {
    std::map<std::string, sdbus::Variant> settings;
    settings["short"] = sdbus::Variant(std::string("Portwright"));
    settings["description"] = sdbus::Variant(
        std::string("Ports opened by Portwright; it changes and removes this service itself."));
    settings["ports"] = sdbus::Variant(Ports(keys));
    if (const auto path = ServicePath(name)) {
      Proxy(*path)
          ->callMethod("update2")
          .onInterface(kConfigService)
          .withTimeout(kCallTimeout)
          .withArguments(settings);
    } else {
      sdbus::ObjectPath created;
      Proxy(kConfigPath)
          ->callMethod("addService2")
          .onInterface(kConfig)
          .withTimeout(kCallTimeout)
          .withArguments(std::string(name), settings)
          .storeResultsTo(created);
    }
  }

  void RemoveService(const char* name) {
    if (const auto path = ServicePath(name)) {
      Proxy(*path)->callMethod("remove").onInterface(kConfigService).withTimeout(kCallTimeout);
    }
  }

  void ApplyPermanent(const PortOpenings& after, const std::set<std::string>& zones) {
    const bool everywhere = !after.everywhere.empty();
    const auto rules = ServiceRules(after);
    if (everywhere) DefineService(kFirewalldService, after.everywhere);
    if (!rules.empty()) DefineService(kFirewalldLocalService, after.local_subnet);
    std::vector<std::string> names;
    Proxy(kConfigPath)
        ->callMethod("getZoneNames")
        .onInterface(kConfig)
        .withTimeout(kCallTimeout)
        .storeResultsTo(names);
    for (const auto& name : names) {
      auto zone = PermanentZone(name);
      const bool ours = zones.count(name) > 0;
      std::vector<std::string> services;
      zone->callMethod("getServices")
          .onInterface(kConfigZone)
          .withTimeout(kCallTimeout)
          .storeResultsTo(services);
      const bool has =
          std::find(services.begin(), services.end(), kFirewalldService) != services.end();
      if (ours && everywhere && !has) {
        zone->callMethod("addService")
            .onInterface(kConfigZone)
            .withTimeout(kCallTimeout)
            .withArguments(std::string(kFirewalldService));
      } else if (has && !(ours && everywhere)) {
        zone->callMethod("removeService")
            .onInterface(kConfigZone)
            .withTimeout(kCallTimeout)
            .withArguments(std::string(kFirewalldService));
      }
      std::vector<std::string> present;
      zone->callMethod("getRichRules")
          .onInterface(kConfigZone)
          .withTimeout(kCallTimeout)
          .storeResultsTo(present);
      std::set<std::string> kept;
      for (const auto& rule : present) {
        if (!IsOurServiceRule(rule)) continue;
        if (ours && rules.count(rule)) {
          kept.insert(rule);
        } else {
          zone->callMethod("removeRichRule")
              .onInterface(kConfigZone)
              .withTimeout(kCallTimeout)
              .withArguments(rule);
        }
      }
      if (!ours) continue;
      for (const auto& rule : rules) {
        if (kept.count(rule)) continue;
        zone->callMethod("addRichRule")
            .onInterface(kConfigZone)
            .withTimeout(kCallTimeout)
            .withArguments(rule);
      }
    }
    // A service that zones still name cannot go, so the definitions go last.
    if (!everywhere) RemoveService(kFirewalldService);
    if (rules.empty()) RemoveService(kFirewalldLocalService);
  }

  // What a zone holds at run time.
  struct RuntimeZone {
    bool exists = true;
    bool has_service = false;
    std::set<PortKey> open;
    std::vector<PortRange> entries;  // the port entries that hold `open`, as firewalld lists them
    std::set<std::string> rules;
  };
  RuntimeZone ReadRuntimeZone(const std::string& zone) {
    RuntimeZone state;
    auto runtime = Proxy(kPath);
    try {
      std::vector<std::string> services, rules;
      runtime->callMethod("getServices")
          .onInterface(kZone)
          .withTimeout(kCallTimeout)
          .withArguments(zone)
          .storeResultsTo(services);
      state.has_service =
          std::find(services.begin(), services.end(), kFirewalldService) != services.end();
      runtime->callMethod("getRichRules")
          .onInterface(kZone)
          .withTimeout(kCallTimeout)
          .withArguments(zone)
          .storeResultsTo(rules);
      state.rules.insert(rules.begin(), rules.end());
      state.entries = RuntimeEntries(zone);
      for (const auto& range : state.entries) AddPorts(state.open, range);
    } catch (const sdbus::Error& e) {
      // A zone of the record that firewalld no longer has holds nothing of ours.
      if (!Says(e, "INVALID_ZONE")) throw;
      state.exists = false;
    }
    return state;
  }

  // What the record says we opened; nothing when there is no record yet.
  std::optional<FirewalldRecord> LoadRecord() {
    if (record_file_.empty()) return memory_;
    return ReadFirewalldRecord(record_file_);
  }

  static void Trim(FirewalldRecord& record) {
    std::erase_if(record.zones, [](const auto& zone) {
      return zone.second.ports.empty() && zone.second.rules.empty();
    });
  }

  void StoreRecord(const FirewalldRecord& record) {
    if (record_file_.empty()) {
      memory_ = record;
    } else {
      WriteFirewalldRecord(record_file_, record);
    }
  }

  // Our run-time openings in every zone: what `after` wants in the zones that filter, and none
  // in any other zone where the record (`stored`; `seed` when there is none yet) says we opened
  // something. Only what the record names is removed, and not what the administrator's
  // permanent configuration holds too; the record is written before anything is added, and
  // again with the outcome.
  void ApplyRuntime(const PortOpenings& after, const std::set<std::string>& zones,
                    const std::optional<FirewalldRecord>& stored, const PortOpenings& seed) {
    auto runtime = Proxy(kPath);
    FirewalldRecord record;
    if (stored) {
      record = *stored;  // an empty record too: then nothing is ours
    } else {
      // No record file at all: a store from before the record was kept, the one time that what
      // the policy before opened is taken as ours.
      for (const auto& zone : zones) {
        record.zones[zone].ports = seed.everywhere;
        record.zones[zone].rules = PortRules(seed);
      }
    }
    const auto wanted_rules = PortRules(after);
    std::set<std::string> visit = zones;
    for (const auto& [zone, entries] : record.zones) visit.insert(zone);

    struct Plan {
      RuntimeZone state;
      std::set<PortKey> add_ports, remove_ports;
      std::set<std::string> add_rules, remove_rules;
    };
    std::map<std::string, Plan> plans;
    FirewalldRecord ahead, outcome;
    for (const auto& zone : visit) {
      Plan& plan = plans[zone];
      plan.state = ReadRuntimeZone(zone);
      if (!plan.state.exists) continue;
      const bool filters = zones.count(zone) > 0;
      const std::set<PortKey> wanted_ports = filters ? after.everywhere : std::set<PortKey>{};
      const std::set<std::string> wanted = filters ? wanted_rules : std::set<std::string>{};
      const auto found = record.zones.find(zone);
      const FirewalldRecord::Zone none;
      const FirewalldRecord::Zone& ours = found == record.zones.end() ? none : found->second;
      std::set<PortKey> administrators_ports;
      std::set<std::string> administrators_rules;
      PermanentZoneOpenings(zone, administrators_ports, administrators_rules);
      auto& before = ahead.zones[zone];
      auto& after_zone = outcome.zones[zone];
      for (const auto& key : ours.ports) {
        if (!plan.state.open.count(key)) continue;  // gone: a reload, or someone removed it
        before.ports.insert(key);
        if (wanted_ports.count(key)) {
          after_zone.ports.insert(key);
        } else if (ours.OursToClose(key, administrators_ports)) {
          plan.remove_ports.insert(key);
        }
      }
      for (const auto& key : wanted_ports) {
        if (plan.state.open.count(key)) continue;
        plan.add_ports.insert(key);
        before.ports.insert(key);
        after_zone.ports.insert(key);
      }
      for (const auto& rule : plan.state.rules) {
        // After a reload the zone names our service from the permanent configuration, with
        // the definition of that moment; from here on it holds our ports themselves.
        const bool recorded = ours.rules.count(rule) > 0;
        if (recorded) before.rules.insert(rule);
        if (IsOurServiceRule(rule)) {
          plan.remove_rules.insert(rule);
        } else if (recorded && wanted.count(rule)) {
          after_zone.rules.insert(rule);
        } else if (ours.OursToClose(rule, administrators_rules)) {
          plan.remove_rules.insert(rule);
        }
      }
      for (const auto& rule : wanted) {
        if (plan.state.rules.count(rule)) continue;
        plan.add_rules.insert(rule);
        before.rules.insert(rule);
        after_zone.rules.insert(rule);
      }
    }
    Trim(ahead);
    Trim(outcome);
    if (!stored || !(ahead == *stored)) StoreRecord(ahead);

    for (const auto& zone_plan : plans) {
      // Named, not bound: the lambdas below capture the zone.
      const auto& zone = zone_plan.first;
      const auto& plan = zone_plan.second;
      if (plan.state.has_service) {
        Ignoring("NOT_ENABLED", [&] {
          runtime->callMethod("removeService")
              .onInterface(kZone)
              .withTimeout(kCallTimeout)
              .withArguments(zone, std::string(kFirewalldService));
        });
      }
      for (const auto& rule : plan.remove_rules) {
        Ignoring("NOT_ENABLED", [&] {
          runtime->callMethod("removeRichRule")
              .onInterface(kZone)
              .withTimeout(kCallTimeout)
              .withArguments(zone, rule);
        });
      }
      for (const auto& rule : plan.add_rules) {
        Ignoring("ALREADY_ENABLED", [&] {
          runtime->callMethod("addRichRule")
              .onInterface(kZone)
              .withTimeout(kCallTimeout)
              .withArguments(zone, rule, 0);
        });
      }
      // firewalld joins touching and overlapping port entries of a protocol into one, and
      // takes a removal only within one entry (splitting it): each run of our ports is removed
      // entry by entry, and each run that is not open added as one range.
      for (const auto& range : RangesOf(plan.remove_ports)) {
        for (const auto& entry : plan.state.entries) {
          if (entry.protocol != range.protocol || entry.last < range.first ||
              entry.first > range.last) {
            continue;
          }
          const PortRange part{range.protocol, std::max(range.first, entry.first),
                               std::min(range.last, entry.last)};
          Ignoring("NOT_ENABLED", [&] {
            runtime->callMethod("removePort")
                .onInterface(kZone)
                .withTimeout(kCallTimeout)
                .withArguments(zone, SpanText(part, '-'), part.protocol);
          });
        }
      }
      for (const auto& range : RangesOf(plan.add_ports)) {
        Ignoring("ALREADY_ENABLED", [&] {
          runtime->callMethod("addPort")
              .onInterface(kZone)
              .withTimeout(kCallTimeout)
              .withArguments(zone, SpanText(range, '-'), range.protocol, 0);
        });
      }
    }
    if (!(outcome == ahead)) StoreRecord(outcome);
  }

  // The zone's port entries at run time, which firewalld lists as [port, protocol] arrays.
  std::vector<PortRange> RuntimeEntries(const std::string& zone) {
    std::vector<std::vector<std::string>> ports;
    Proxy(kPath)
        ->callMethod("getPorts")
        .onInterface(kZone)
        .withTimeout(kCallTimeout)
        .withArguments(zone)
        .storeResultsTo(ports);
    std::vector<PortRange> entries;
    for (const auto& p : ports) {
      if (p.size() != 2) continue;
      if (const auto range = RangeOf(p[0], p[1])) entries.push_back(*range);
    }
    return entries;
  }

  // Every port open in the zone at run time.
  std::set<PortKey> RuntimePorts(const std::string& zone) {
    std::set<PortKey> open;
    for (const auto& range : RuntimeEntries(zone)) AddPorts(open, range);
    return open;
  }

  // The administrator's own openings of a zone in the permanent configuration: ports, and
  // rich rules other than ours.
  void PermanentZoneOpenings(const std::string& name, std::set<PortKey>& ports,
                             std::set<std::string>& rules) {
    std::unique_ptr<sdbus::IProxy> zone;
    try {
      zone = PermanentZone(name);
    } catch (const sdbus::Error& e) {
      if (Says(e, "INVALID_ZONE")) return;  // a zone that lives only until the next reload
      throw;
    }
    PortList list;
    zone->callMethod("getPorts")
        .onInterface(kConfigZone)
        .withTimeout(kCallTimeout)
        .storeResultsTo(list);
    ports = Keys(list);
    std::vector<std::string> present;
    zone->callMethod("getRichRules")
        .onInterface(kConfigZone)
        .withTimeout(kCallTimeout)
        .storeResultsTo(present);
    for (auto& rule : present) {
      if (!IsOurServiceRule(rule)) rules.insert(std::move(rule));
    }
  }

  // Another process may have made the same change in between; that is no failure.
  template <class Step>
  static void Ignoring(const char* code, Step step) {
    try {
      step();
    } catch (const sdbus::Error& e) {
      if (!Says(e, code)) throw;
    }
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  std::filesystem::path record_file_;      // empty: the record lives in memory_
  std::optional<FirewalldRecord> memory_;  // the record of a projection without a file
};

}  // namespace

bool FirewalldRunning() {
  try {
    auto connection = sdbus::createSystemBusConnection();
    auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    bus->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withTimeout(std::chrono::seconds(5))
        .withArguments(std::string(kBusName))
        .storeResultsTo(owned);
    return owned;
  } catch (const sdbus::Error&) {
    return false;
  }
}

std::optional<std::string> FirewalldBackend() {
  try {
    auto connection = sdbus::createSystemBusConnection();
    auto config = sdbus::createProxy(*connection, kBusName, kConfigPath);
    sdbus::Variant value;
    config->callMethod("Get")
        .onInterface("org.freedesktop.DBus.Properties")
        .withTimeout(std::chrono::seconds(5))
        .withArguments(std::string(kConfig), std::string("FirewallBackend"))
        .storeResultsTo(value);
    return value.get<std::string>();
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

std::unique_ptr<Projection> CreateFirewalldProjection(std::filesystem::path record_file) {
  try {
    return std::make_unique<Firewalld>(sdbus::createSystemBusConnection(), std::move(record_file));
  } catch (const sdbus::Error& e) {
    throw Failure(error::kUnspecified,
                  "connecting to firewalld on the system bus failed: " + e.getMessage());
  }
}

}  // namespace portwright::fw
