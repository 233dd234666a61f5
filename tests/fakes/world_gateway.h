#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "fakes/fake_pinholes.h"
#include "gateway/nat_objects.h"
#include "gateway/pinholes.h"

// A gateway shared by several actors of a local network, as WANIPConnection and
// WANIPv6FirewallControl describe it and miniupnpd behaves: AddPortMapping replaces the
// entry of the same external port and protocol when it is for the same internal client and
// refuses it (718 ConflictInMappingEntry) when it is for another; DeletePortMapping of what is
// not there is 714 NoSuchEntryInArray; AddPinhole with the parameters of a pinhole it holds
// renews it and gives its ID; UpdatePinhole and DeletePinhole only from the pinhole's own
// address (606), 704 for an ID it does not hold; pinholes end with their lease; a restart
// forgets every mapping and pinhole and hands pinhole IDs out from 1 again; any change may
// fail once (501 ActionFailed) when the world says so.
//
// Every entry remembers who made it and when. Portwright reaches the gateway through the NAT
// and pinhole interfaces (as this host, at `host_ip` / `host_ip6`); the other actors through
// the members below. When Portwright changes or removes an entry that it did not make, the
// gateway notes it in `trespasses`.
namespace portwright::fakes {

enum class Maker { kPortwright, kOtherHost, kOtherProgram };

inline const char* MakerName(Maker maker) {
  switch (maker) {
    case Maker::kPortwright:
      return "Portwright";
    case Maker::kOtherHost:
      return "another host";
    case Maker::kOtherProgram:
      return "another program on this host";
  }
  return "?";
}

struct WorldMapping {
  std::int32_t external_port = 0;
  std::string protocol;  // upper case
  std::int32_t internal_port = 0;
  std::string internal_client;
  std::string description;
  bool enabled = true;
  Maker maker = Maker::kPortwright;
  int made_at = 0;  // the gateway's clock when it was made
};

struct WorldPinhole {
  std::string internal_client;
  std::int32_t internal_port = 0;
  int protocol = kPinholeTcp;
  std::int64_t ends_at = 0;
  Maker maker = Maker::kPortwright;
  int made_at = 0;
};

inline std::string UpperProtocol(std::string protocol) {
  for (char& c : protocol) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return protocol;
}

class WorldGateway final : public NatFactory, public PinholeGateway, public LocalAddress {
 public:
  std::vector<WorldMapping> mappings;
  std::map<std::int32_t, WorldPinhole> pinholes;
  std::int32_t next_id = 1;
  std::string host_ip = "192.168.1.10";
  std::string host_ip6 = "2001:db8:1::10";
  std::string external_ip = "203.0.113.7";
  std::int64_t now = 1700000000;
  int clock = 0;  // counts the entries made, so that "made after" can be told
  // The next change that Portwright asks for fails with 501 ActionFailed, as any action may.
  bool hiccup = false;
  std::vector<std::string> trespasses;
  // Each runs once, at Portwright's next search for the gateway's mappings or its IPv6
  // firewall: another process acting while this one waits for the gateway's answer.
  std::function<void()> during_nat_search;
  std::function<void()> during_pinhole_search;

  // The world's side.
  void Restart() {
    mappings.clear();
    pinholes.clear();
    next_id = 1;
  }
  void PassTime(std::int64_t seconds) {
    now += seconds;
    std::erase_if(pinholes, [&](const auto& entry) { return entry.second.ends_at <= now; });
  }
  // Another actor's AddPortMapping; false when the gateway refuses it.
  bool AddMappingAs(Maker maker, const WorldMapping& wanted) {
    WorldMapping m = wanted;
    m.protocol = UpperProtocol(m.protocol);
    m.maker = maker;
    m.made_at = ++clock;
    WorldMapping* held = FindMapping(m.external_port, m.protocol);
    if (held != nullptr && held->internal_client != m.internal_client) return false;
    if (held != nullptr) {
      *held = m;
    } else {
      mappings.push_back(m);
    }
    return true;
  }
  void RemoveMappingsOf(Maker maker, const std::string& client) {
    std::erase_if(mappings, [&](const WorldMapping& m) {
      return m.maker == maker && m.internal_client == client;
    });
  }
  // Another actor's AddPinhole for `client`.
  std::int32_t AddPinholeAs(Maker maker, const std::string& client, std::int32_t port, int protocol,
                            std::int32_t lease) {
    for (auto& [id, p] : pinholes) {
      if (p.internal_client == client && p.internal_port == port && p.protocol == protocol) {
        p.ends_at = now + lease;
        return id;
      }
    }
    const std::int32_t id = next_id++;
    pinholes[id] = WorldPinhole{client, port, protocol, now + lease, maker, ++clock};
    return id;
  }
  void RemovePinholesOf(Maker maker) {
    std::erase_if(pinholes, [&](const auto& entry) { return entry.second.maker == maker; });
  }

  WorldMapping* FindMapping(std::int32_t port, const std::string& protocol) {
    for (WorldMapping& m : mappings) {
      if (m.external_port == port && m.protocol == UpperProtocol(protocol)) return &m;
    }
    return nullptr;
  }
  std::int32_t FindPinhole(const std::string& client, std::int32_t port, int protocol) const {
    for (const auto& [id, p] : pinholes) {
      if (p.internal_client == client && p.internal_port == port && p.protocol == protocol) {
        return id;
      }
    }
    return kNoPinholeId;
  }

  // Portwright's side.
  std::unique_ptr<UPnPNAT> CreateNat() override;
  PinholeAccess OpenPinholes() override;
  std::string LocalIP() override { return host_ip; }

  void Trespass(const std::string& what) { trespasses.push_back("Portwright " + what); }
  void Hiccup(const std::string& action) {
    if (std::exchange(hiccup, false)) throw FakeUpnpFailure(action, 501, "ActionFailed");
  }
};

namespace world {

class Entry final : public StaticPortMapping {
 public:
  explicit Entry(WorldMapping m, std::string external_ip)
      : m_(std::move(m)), external_ip_(std::move(external_ip)) {}
  std::string Description() const override { return m_.description; }
  std::string ExternalIPAddress() const override { return external_ip_; }
  std::string InternalClient() const override { return m_.internal_client; }
  std::string Protocol() const override { return m_.protocol; }
  bool Enabled() const override { return m_.enabled; }
  std::int32_t ExternalPort() const override { return m_.external_port; }
  std::int32_t InternalPort() const override { return m_.internal_port; }

 private:
  WorldMapping m_;
  std::string external_ip_;
};

class Entries final : public Enumerator<StaticPortMapping> {
 public:
  Entries(std::vector<WorldMapping> list, std::string external_ip)
      : list_(std::move(list)), external_ip_(std::move(external_ip)) {}
  std::unique_ptr<StaticPortMapping> Next() override {
    if (next_ >= list_.size()) return nullptr;
    return std::make_unique<Entry>(list_[next_++], external_ip_);
  }

 private:
  std::vector<WorldMapping> list_;
  std::string external_ip_;
  std::size_t next_ = 0;
};

class Collection final : public StaticPortMappingCollection {
 public:
  explicit Collection(WorldGateway& world) : world_(world) {}
  std::int32_t Count() override { return static_cast<std::int32_t>(world_.mappings.size()); }
  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override {
    return std::make_unique<Entries>(world_.mappings, world_.external_ip);
  }
  std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port, const std::string& protocol,
                                         std::int32_t internal_port,
                                         const std::string& internal_client, bool enabled,
                                         const std::string& description) override {
    const std::string name = std::to_string(external_port) + "/" + protocol;
    world_.Hiccup("AddPortMapping " + name);
    WorldMapping* held = world_.FindMapping(external_port, protocol);
    if (held != nullptr && held->internal_client != internal_client) {
      throw FakeUpnpFailure("AddPortMapping " + name, 718, "ConflictInMappingEntry");
    }
    if (held != nullptr && held->maker != Maker::kPortwright) {
      world_.Trespass("replaced " + std::string(MakerName(held->maker)) + "'s mapping " + name);
    }
    WorldMapping m{
        external_port, UpperProtocol(protocol), internal_port, internal_client, description,
        enabled,       Maker::kPortwright,      ++world_.clock};
    if (held != nullptr) {
      *held = m;
    } else {
      world_.mappings.push_back(m);
    }
    return std::make_unique<Entry>(m, world_.external_ip);
  }
  void Remove(std::int32_t external_port, const std::string& protocol) override {
    const std::string name = std::to_string(external_port) + "/" + protocol;
    world_.Hiccup("DeletePortMapping " + name);
    WorldMapping* held = world_.FindMapping(external_port, protocol);
    if (held == nullptr) {
      throw FakeUpnpFailure("DeletePortMapping " + name, 714, "NoSuchEntryInArray");
    }
    if (held->maker != Maker::kPortwright) {
      world_.Trespass("removed " + std::string(MakerName(held->maker)) + "'s mapping " + name);
    }
    std::erase_if(world_.mappings, [&](const WorldMapping& m) { return &m == held; });
  }

 private:
  WorldGateway& world_;
};

class Nat final : public UPnPNAT {
 public:
  explicit Nat(WorldGateway& world) : world_(world) {}
  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    return std::make_unique<Collection>(world_);
  }

 private:
  WorldGateway& world_;
};

class Control final : public PinholeControl {
 public:
  explicit Control(WorldGateway& world) : world_(world) {}
  std::string HostAddress() const override { return world_.host_ip6; }
  std::string HostAddressKind() const override { return "static"; }
  PinholeFirewallStatus GetFirewallStatus() override { return {true, true}; }
  std::int32_t AddPinhole(int protocol, std::int32_t internal_port,
                          std::int32_t lease_seconds) override {
    if (lease_seconds < kMinPinholeLease || lease_seconds > kMaxPinholeLease) {
      throw FakeUpnpFailure("AddPinhole", 402, "InvalidArgs");
    }
    world_.Hiccup("AddPinhole");
    const std::int32_t id = world_.FindPinhole(world_.host_ip6, internal_port, protocol);
    if (id != kNoPinholeId && world_.pinholes[id].maker != Maker::kPortwright) {
      world_.Trespass("renewed " + std::string(MakerName(world_.pinholes[id].maker)) +
                      "'s pinhole " + std::to_string(id));
    }
    return world_.AddPinholeAs(Maker::kPortwright, world_.host_ip6, internal_port, protocol,
                               lease_seconds);
  }
  PinholeState UpdatePinhole(const std::string& internal_client, std::int32_t unique_id,
                             std::int32_t lease_seconds) override {
    if (internal_client != world_.host_ip6) return PinholeState::kCannotAsk;
    world_.Hiccup("UpdatePinhole");
    const auto held = world_.pinholes.find(unique_id);
    // 704, or 606 for another address's: the client reports both as gone.
    if (held == world_.pinholes.end() || held->second.internal_client != internal_client) {
      return PinholeState::kGone;
    }
    if (held->second.maker != Maker::kPortwright) {
      world_.Trespass("renewed " + std::string(MakerName(held->second.maker)) + "'s pinhole " +
                      std::to_string(unique_id));
    }
    held->second.ends_at = world_.now + lease_seconds;
    return PinholeState::kHeld;
  }
  PinholeState DeletePinhole(const std::string& internal_client, std::int32_t unique_id) override {
    if (internal_client != world_.host_ip6) return PinholeState::kCannotAsk;
    world_.Hiccup("DeletePinhole");
    const auto held = world_.pinholes.find(unique_id);
    if (held == world_.pinholes.end()) return PinholeState::kGone;
    if (held->second.internal_client != internal_client) {
      throw FakeUpnpFailure("DeletePinhole", 606, "ActionNotAuthorized");
    }
    if (held->second.maker != Maker::kPortwright) {
      world_.Trespass("deleted " + std::string(MakerName(held->second.maker)) + "'s pinhole " +
                      std::to_string(unique_id));
    }
    world_.pinholes.erase(held);
    return PinholeState::kHeld;
  }
  PinholeState CheckPinhole(const std::string& internal_client, std::int32_t unique_id,
                            PinholeUse& use) override {
    use = {};
    if (internal_client != world_.host_ip6) return PinholeState::kCannotAsk;
    const auto held = world_.pinholes.find(unique_id);
    if (held == world_.pinholes.end() || held->second.internal_client != internal_client) {
      return PinholeState::kGone;
    }
    return PinholeState::kHeld;
  }

 private:
  WorldGateway& world_;
};

}  // namespace world

inline std::unique_ptr<UPnPNAT> WorldGateway::CreateNat() {
  if (during_nat_search) std::exchange(during_nat_search, nullptr)();
  return std::make_unique<world::Nat>(*this);
}

inline PinholeAccess WorldGateway::OpenPinholes() {
  if (during_pinhole_search) std::exchange(during_pinhole_search, nullptr)();
  PinholeAccess access;
  access.state = PinholeAccess::State::kReady;
  access.control = std::make_unique<world::Control>(*this);
  return access;
}

}  // namespace portwright::fakes
