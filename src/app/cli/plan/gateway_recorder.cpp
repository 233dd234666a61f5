/*
 * Answers port mapping calls from a list held in the run's RecordingState and makes additions and
 * removals there instead of on the gateway. The factory wraps the real NAT object, which in turn
 * gives the real collection that RecordedCollection passes to the state to obtain the list.
 * Counting, enumerating, adding and removing work on that same list, so each sees what earlier
 * calls of the run did. Add and Remove check their arguments inside Write, before the list is
 * touched.
 */
#include "app/cli/plan/gateway_recorder.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/enumerator.h"
#include "core/failure.h"
#include "gateway/mapping_rules.h"

namespace portwright {
namespace {

// What the gateway answers to a mapping that another host holds (UPnP 718,
// ConflictInMappingEntry, in the HRESULT form the gateway client reports).
constexpr std::int32_t kConflictInMappingEntry = -2147220618;

// Compares without regard to ASCII case, so "tcp" matches "TCP". The lengths must agree too: "TCP"
// and "TCPX" differ.
bool SameProtocolText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // Shifts A to Z only and leaves other characters alone, so the result does not depend on the
    // locale.
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// Remove knows just the external port and protocol and passes 0 and empty texts for the rest, so
// its subject has the internal port "0".
PlanSubject MappingSubject(std::int32_t external_port, const std::string& protocol,
                           std::int32_t internal_port, const std::string& client,
                           const std::string& description) {
  PlanSubject subject;
  subject.kind = PlanSubject::Kind::kMapping;
  subject.name = description;
  subject.port = std::to_string(external_port);
  subject.protocol = protocol;
  subject.internal_port = std::to_string(internal_port);
  subject.internal_client = client;
  return subject;
}

// A read-only copy of one mapping. It stays as it was when handed out, even if the list is changed
// afterwards.
class RecordedMapping final : public StaticPortMapping {
 public:
  explicit RecordedMapping(PlannedMapping value) : value_(std::move(value)) {}
  std::string Description() const override { return value_.description; }
  std::string ExternalIPAddress() const override { return value_.external_ip; }
  std::string InternalClient() const override { return value_.internal_client; }
  std::string Protocol() const override { return value_.protocol; }
  bool Enabled() const override { return value_.enabled; }
  std::int32_t ExternalPort() const override { return value_.external_port; }
  std::int32_t InternalPort() const override { return value_.internal_port; }

 private:
  PlannedMapping value_;
};

// The mapping list, in which external port and protocol, the latter in either case, identify an
// entry.
class RecordedCollection final : public StaticPortMappingCollection {
 public:
  RecordedCollection(std::shared_ptr<RecordingState> state,
                     std::shared_ptr<portwright::StaticPortMappingCollection> real)
      : state_(std::move(state)), real_(std::move(real)) {}

  std::int32_t Count() override {
    return static_cast<std::int32_t>(state_->Mappings(*real_).size());
  }
  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override {
    return EnumerateValues<StaticPortMapping>(
        state_->Mappings(*real_), [](const PlannedMapping& m) {
          return std::unique_ptr<StaticPortMapping>(std::make_unique<RecordedMapping>(m));
        });
  }

  std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port, const std::string& protocol,
                                         std::int32_t internal_port,
                                         const std::string& internal_client, bool enabled,
                                         const std::string& description) override {
    // Write passes on what the step returns, here the new mapping, which becomes the result of
    // Add.
    return state_->Write(
        MappingSubject(external_port, protocol, internal_port, internal_client, description), [&] {
          // Arguments are checked before the list is searched, so a bad port or protocol is
          // reported as such and not as a conflict.
          RequireMappingPort("AddPortMapping", "external port", external_port);
          RequireMappingPort("AddPortMapping", "internal port", internal_port);
          RequireMappingProtocol("AddPortMapping", protocol);
          auto& mappings = state_->Mappings(*real_);
          const auto it = std::find_if(mappings.begin(), mappings.end(), [&](const auto& m) {
            return m.external_port == external_port && SameProtocolText(m.protocol, protocol);
          });
          // Only the client that holds a port may map it again. If client A has 8080 TCP, a second
          // Add for A replaces the entry, even with another internal port, while one for B fails.
          if (it != mappings.end() && it->internal_client != internal_client) {
            throw Failure(kConflictInMappingEntry,
                          "AddPortMapping failed: 718 ConflictInMappingEntry (external port " +
                              std::to_string(external_port) + " " + protocol + " is mapped to " +
                              it->internal_client + ")");
          }
          // The protocol is kept as the caller wrote it, as comparisons ignore its case. The
          // external address comes from the run's state.
          PlannedMapping value{external_port,
                               protocol,
                               internal_port,
                               internal_client,
                               enabled,
                               description,
                               state_->ExternalAddress()};
          // Replacing in place keeps the count and the order of the list. The value is copied, not
          // moved, as the returned mapping needs it too.
          if (it != mappings.end()) {
            *it = value;
          } else {
            mappings.push_back(value);
          }
          return std::unique_ptr<StaticPortMapping>(std::make_unique<RecordedMapping>(value));
        });
  }

  // A mapping that is not there counts as removed, as the gateway client treats it.
  void Remove(std::int32_t external_port, const std::string& protocol) override {
    // The step only checks the arguments and does not ask whether the mapping exists, so removing
    // an absent one takes the same path.
    state_->Write(MappingSubject(external_port, protocol, 0, "", ""), [&] {
      RequireMappingPort("DeletePortMapping", "external port", external_port);
      RequireMappingProtocol("DeletePortMapping", protocol);
    });
    // Runs after the checks have passed; when nothing matches, it erases nothing and raises no
    // error.
    std::erase_if(state_->Mappings(*real_), [&](const PlannedMapping& m) {
      return m.external_port == external_port && SameProtocolText(m.protocol, protocol);
    });
  }

 private:
  std::shared_ptr<RecordingState> state_;
  std::shared_ptr<portwright::StaticPortMappingCollection> real_;
};

class RecordedNat final : public UPnPNAT {
 public:
  RecordedNat(std::shared_ptr<RecordingState> state, std::unique_ptr<UPnPNAT> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  // The method has the same name as the type it returns and would hide it inside this class, so
  // the type is written with its namespace.
  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    // Made shared because the recorded collection holds the real one as a shared pointer.
    return RecordOver<RecordedCollection>(state_,
                                          std::shared_ptr<portwright::StaticPortMappingCollection>(
                                              real_->StaticPortMappingCollection()));
  }

 private:
  std::shared_ptr<RecordingState> state_;
  std::unique_ptr<UPnPNAT> real_;
};

// The entry point: the real factory still creates the NAT object, and the recorder around it takes
// ownership.
class RecordingNat final : public NatFactory {
 public:
  explicit RecordingNat(std::shared_ptr<RecordingState> state) : state_(std::move(state)) {}
  std::unique_ptr<UPnPNAT> CreateNat() override {
    return RecordOver<RecordedNat>(state_, state_->nat.CreateNat());
  }

 private:
  std::shared_ptr<RecordingState> state_;
};

}  // namespace

std::unique_ptr<NatFactory> RecordGateway(std::shared_ptr<RecordingState> state) {
  return std::make_unique<RecordingNat>(std::move(state));
}

}  // namespace portwright
