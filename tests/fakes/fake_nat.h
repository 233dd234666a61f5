#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fakes/call_log.h"
#include "gateway/nat_objects.h"

// A UPnP gateway in memory, with the local address and the pause. Every member records
// itself in the shared CallLog under the names below and throws when the log plans a failure
// for that member:
//   Nat.Create  Nat.StaticPortMappingCollection
//   Mappings.Count  Mappings.Enumerate  Mappings.Next  Mappings.Add  Mappings.Remove
//   Mapping.<property>   (StaticPortMapping members)
//   Local.LocalIP  Pause.Sleep
namespace portwright::fakes {

// One static port mapping as the fake gateway keeps it.
struct MappingData {
  std::int32_t external_port = 0;  // with protocol, the mapping's identity
  std::string protocol = "TCP";
  std::int32_t internal_port = 0;
  std::string internal_client;
  bool enabled = true;
  std::string description;
  std::string external_ip;
};

// The gateway's content and behaviour; tests set it up and inspect it afterwards.
struct FakeGateway {
  bool present = true;      // false: the collection always comes back absent
  std::set<int> absent_at;  // calls (from 1) of StaticPortMappingCollection that are absent
  std::vector<MappingData> mappings;
  std::optional<std::int32_t> count;  // what Count reports instead of the number of mappings
  std::vector<std::string> add_external_ips;  // ExternalIPAddress of the k-th added entry
  std::string external_ip = "203.0.113.7";    // ... after that list
};

// A mapping entry: one of the gateway's, or the one that Add returned.
class FakeMapping final : public StaticPortMapping {
 public:
  FakeMapping(CallLog& log, MappingData data) : log_(log), data_(std::move(data)) {}
  std::string Description() const override { return Get("Mapping.Description", data_.description); }
  std::string ExternalIPAddress() const override {
    return Get("Mapping.ExternalIPAddress", data_.external_ip);
  }
  std::string InternalClient() const override {
    return Get("Mapping.InternalClient", data_.internal_client);
  }
  std::string Protocol() const override { return Get("Mapping.Protocol", data_.protocol); }
  bool Enabled() const override { return Get("Mapping.Enabled", data_.enabled); }
  std::int32_t ExternalPort() const override {
    return Get("Mapping.ExternalPort", data_.external_port);
  }
  std::int32_t InternalPort() const override {
    return Get("Mapping.InternalPort", data_.internal_port);
  }

 private:
  template <class T>
  T Get(const char* member, const T& value) const {
    log_.Call(member);
    return value;
  }
  CallLog& log_;
  MappingData data_;
};

// Hands out the gateway's mappings by index.
class FakeMappingEnumerator final : public Enumerator<StaticPortMapping> {
 public:
  FakeMappingEnumerator(CallLog& log, FakeGateway& state) : log_(log), state_(state) {}
  std::unique_ptr<StaticPortMapping> Next() override {
    log_.Call("Mappings.Next");
    if (next_ >= state_.mappings.size()) return nullptr;
    return std::make_unique<FakeMapping>(log_, state_.mappings[next_++]);
  }

 private:
  CallLog& log_;
  FakeGateway& state_;
  std::size_t next_ = 0;
};

// The mapping collection: Count reports state.count when set, otherwise the number of
// mappings; Add replaces a mapping with the same port and protocol; Remove of a mapping that
// is not there fails with error::kNotFound.
class FakeMappingCollection final : public StaticPortMappingCollection {
 public:
  FakeMappingCollection(CallLog& log, FakeGateway& state) : log_(log), state_(state) {}
  std::int32_t Count() override {
    log_.Call("Mappings.Count");
    return state_.count.value_or(static_cast<std::int32_t>(state_.mappings.size()));
  }
  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override {
    log_.Call("Mappings.Enumerate");
    return std::make_unique<FakeMappingEnumerator>(log_, state_);
  }
  std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port, const std::string& protocol,
                                         std::int32_t internal_port,
                                         const std::string& internal_client, bool enabled,
                                         const std::string& description) override {
    log_.Call("Mappings.Add", std::to_string(external_port) + "," + protocol + "," +
                                  std::to_string(internal_port) + "," + internal_client + "," +
                                  (enabled ? "true" : "false") + "," + description);
    MappingData data{external_port, protocol,    internal_port,   internal_client,
                     enabled,       description, NextExternalIp()};
    Store(data);
    return std::make_unique<FakeMapping>(log_, data);
  }
  void Remove(std::int32_t external_port, const std::string& protocol) override {
    log_.Call("Mappings.Remove", std::to_string(external_port) + "," + protocol);
    for (auto it = state_.mappings.begin(); it != state_.mappings.end(); ++it) {
      if (it->external_port == external_port && it->protocol == protocol) {
        state_.mappings.erase(it);
        return;
      }
    }
    throw Failure(error::kNotFound,
                  "fake gateway: no mapping " + std::to_string(external_port) + "/" + protocol);
  }

 private:
  std::string NextExternalIp() {
    const std::size_t k = added_++;
    return k < state_.add_external_ips.size() ? state_.add_external_ips[k] : state_.external_ip;
  }
  void Store(const MappingData& data) {
    for (MappingData& existing : state_.mappings) {
      if (existing.external_port == data.external_port && existing.protocol == data.protocol) {
        existing = data;
        return;
      }
    }
    state_.mappings.push_back(data);
  }
  CallLog& log_;
  FakeGateway& state_;
  std::size_t added_ = 0;
};

// The NAT object.
class FakeNat final : public UPnPNAT {
 public:
  FakeNat(CallLog& log, FakeGateway& state) : log_(log), state_(state) {}
  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    log_.Call("Nat.StaticPortMappingCollection");
    const int k = log_.CountOf("Nat.StaticPortMappingCollection");
    if (!state_.present || state_.absent_at.contains(k)) return nullptr;
    return std::make_unique<FakeMappingCollection>(log_, state_);
  }

 private:
  CallLog& log_;
  FakeGateway& state_;
};

// The NAT object factory over a state that the test owns through `state`.
class FakeNatFactory final : public NatFactory {
 public:
  explicit FakeNatFactory(CallLog& log) : log_(log) {}
  FakeGateway state;

  // Runs once, at the next search, as if another process acted while the search waits.
  std::function<void()> during_search;

  std::unique_ptr<UPnPNAT> CreateNat() override {
    log_.Call("Nat.Create");
    if (during_search) std::exchange(during_search, nullptr)();
    return std::make_unique<FakeNat>(log_, state);
  }

 private:
  CallLog& log_;
};

// The local address: the k-th read gives answers[k], the last answer once they run out.
class FakeLocalAddress final : public LocalAddress {
 public:
  explicit FakeLocalAddress(CallLog& log) : log_(log) {}
  std::vector<std::string> answers{"192.168.1.10"};

  std::string LocalIP() override {
    log_.Call("Local.LocalIP");
    const std::size_t k = reads_++;
    return answers.empty() ? std::string() : answers[std::min(k, answers.size() - 1)];
  }

 private:
  CallLog& log_;
  std::size_t reads_ = 0;
};

// A pause that returns at once and remembers what it was asked to wait.
class FakePause final : public Pause {
 public:
  explicit FakePause(CallLog& log) : log_(log) {}
  std::vector<int> sleeps;

  void Sleep(int milliseconds) override {
    log_.Call("Pause.Sleep", std::to_string(milliseconds));
    sleeps.push_back(milliseconds);
  }

 private:
  CallLog& log_;
};

}  // namespace portwright::fakes
