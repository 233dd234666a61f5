#include "app/cli/plan/recording_platform.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/failure.h"

namespace portwright {
namespace {

// What the gateway answers to a mapping that another host holds (UPnP 718,
// ConflictInMappingEntry, in the HRESULT form the gateway client reports).
constexpr std::int32_t kConflictInMappingEntry = -2147220618;

std::string ProtocolName(std::int32_t protocol) {
  return protocol == 6 ? "TCP" : protocol == 17 ? "UDP" : std::to_string(protocol);
}

bool SameProtocolText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// A port number from text: decimal digits only, 1 to 65535.
std::optional<std::int32_t> PortNumber(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || text.front() == '+' || ec != std::errc() ||
      end != text.data() + text.size() || value < 1 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

PlanSubject ProgramSubject(const PlannedApplication& app) {
  PlanSubject subject;
  subject.kind = PlanSubject::Kind::kProgram;
  subject.name = app.name;
  subject.path = app.path;
  return subject;
}

PlanSubject PortSubject(std::string name, std::string port, std::int32_t protocol) {
  PlanSubject subject;
  subject.kind = PlanSubject::Kind::kPort;
  subject.name = std::move(name);
  subject.port = std::move(port);
  subject.protocol = std::to_string(protocol);
  return subject;
}

PlanSubject SettingSubject(PlanSubject::Kind kind, std::string what) {
  PlanSubject subject;
  subject.kind = kind;
  subject.name = std::move(what);
  return subject;
}

template <class Entry, class Value, class Make>
class ValueEnumerator final : public Enumerator<Entry> {
 public:
  ValueEnumerator(std::vector<Value> values, Make make)
      : values_(std::move(values)), make_(std::move(make)) {}
  std::unique_ptr<Entry> Next() override {
    if (next_ >= values_.size()) return nullptr;
    return make_(values_[next_++]);
  }

 private:
  std::vector<Value> values_;
  Make make_;
  std::size_t next_ = 0;
};

template <class Entry, class Value, class Make>
std::unique_ptr<Enumerator<Entry>> Enumerate(std::vector<Value> values, Make make) {
  return std::make_unique<ValueEnumerator<Entry, Value, Make>>(std::move(values), std::move(make));
}

}  // namespace

struct RecordingPlatform::State {
  FirewallFactory& firewall;
  FileSystemFactory& files;
  NatFactory& nat;
  const DocumentFiles& documents;
  PlanProbes probes;

  std::string operation;
  std::vector<PredictedFailure> failures;

  std::optional<FirewallView> firewall_before, firewall_after;
  std::optional<std::vector<PlannedMapping>> mappings_before, mappings_after;
  std::optional<std::string> external_address;
  std::map<std::string, PlannedFile> written;
  std::unique_ptr<FileSystem> file_system;
  bool file_system_failed = false;

  State(FirewallFactory& f, FileSystemFactory& fs, NatFactory& n, const DocumentFiles& d,
        PlanProbes p)
      : firewall(f), files(fs), nat(n), documents(d), probes(std::move(p)) {}

  // Runs a write; a failure it meets is predicted for `subject` and passed on.
  template <class Body>
  auto Write(const PlanSubject& subject, Body body) -> decltype(body()) {
    try {
      return body();
    } catch (const Failure& failure) {
      failures.push_back({operation, subject, failure.number(), failure.description()});
      throw;
    }
  }

  void MayChangeFirewall() {
    if (probes.firewall_change) probes.firewall_change();
  }

  FirewallView& Firewall(FwProfile& real) {
    if (!firewall_after) {
      FirewallView view;
      view.firewall_enabled = real.FirewallEnabled();
      view.exceptions_not_allowed = real.ExceptionsNotAllowed();
      const auto Require = [](auto object, const char* what) {
        if (!object) throw Failure(error::kUnspecified, std::string(what) + " returned no object");
        return object;
      };
      {
        const auto list = Require(real.Services(), "Services");
        const auto entries = Require(list->Enumerate(), "Enumerating Services");
        while (const auto s = entries->Next()) view.services.push_back({s->Type(), s->Enabled()});
      }
      {
        const auto list = Require(real.AuthorizedApplications(), "AuthorizedApplications");
        const auto entries = Require(list->Enumerate(), "Enumerating AuthorizedApplications");
        while (const auto a = entries->Next()) {
          view.applications.push_back({a->Name(), a->ProcessImageFileName(), a->IpVersion(),
                                       a->Scope(), a->RemoteAddresses(), a->Enabled()});
        }
      }
      {
        const auto list = Require(real.GloballyOpenPorts(), "GloballyOpenPorts");
        const auto entries = Require(list->Enumerate(), "Enumerating GloballyOpenPorts");
        while (const auto p = entries->Next()) {
          view.ports.push_back({p->Name(), p->Port(), p->Protocol(), p->IpVersion(), p->Scope(),
                                p->RemoteAddresses(), p->Enabled(), p->BuiltIn()});
        }
      }
      firewall_before = view;
      firewall_after = std::move(view);
    }
    return *firewall_after;
  }

  std::vector<PlannedMapping>& Mappings(StaticPortMappingCollection& real) {
    if (!mappings_after) {
      std::vector<PlannedMapping> list;
      const auto entries = real.Enumerate();
      if (!entries)
        throw Failure(error::kUnspecified, "Enumerating the mappings returned no object");
      while (const auto m = entries->Next()) {
        list.push_back({m->ExternalPort(), m->Protocol(), m->InternalPort(), m->InternalClient(),
                        m->Enabled(), m->Description(), m->ExternalIPAddress()});
        if (!external_address && !list.back().external_ip.empty()) {
          external_address = list.back().external_ip;
        }
      }
      mappings_before = list;
      mappings_after = std::move(list);
    }
    return *mappings_after;
  }

  std::string ExternalAddress() {
    if (!external_address) {
      external_address = probes.external_address ? probes.external_address() : std::string();
    }
    return *external_address;
  }

  std::string ProgramKey(const std::string& path) {
    if (!file_system && !file_system_failed) {
      try {
        file_system = files.Create();
      } catch (const Failure&) {
      }
      file_system_failed = !file_system;
    }
    if (file_system) {
      try {
        if (const auto file = file_system->GetFile(path)) return file->Path();
      } catch (const Failure&) {
      }
    }
    return std::filesystem::path(path).lexically_normal().string();
  }
};

namespace {

using State = RecordingPlatform::State;

class RecordedService final : public FwService {
 public:
  RecordedService(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real,
                  PlannedService value)
      : state_(std::move(state)), real_(std::move(real)), value_(value) {}
  std::int32_t Type() const override { return value_.type; }
  bool Enabled() const override { return value_.enabled; }
  void SetEnabled(bool enabled) override {
    const auto type = value_.type;
    state_->Write(SettingSubject(PlanSubject::Kind::kService, "service " + std::to_string(type)),
                  [&] {
                    auto& services = state_->Firewall(*real_).services;
                    const auto it = std::find_if(services.begin(), services.end(),
                                                 [&](const auto& s) { return s.type == type; });
                    if (it == services.end()) {
                      throw Failure(error::kNotFound,
                                    "service " + std::to_string(type) + " is not in the firewall");
                    }
                    if (it->enabled == enabled) return;
                    state_->MayChangeFirewall();
                    it->enabled = enabled;
                  });
    value_.enabled = enabled;
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
  PlannedService value_;
};

// A listed application entry; its setters change the recorded entry.
class RecordedApplication final : public FwAuthorizedApplication {
 public:
  RecordedApplication(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real,
                      PlannedApplication value)
      : state_(std::move(state)), real_(std::move(real)), value_(std::move(value)) {}
  std::string Name() const override { return value_.name; }
  void SetName(const std::string& name) override {
    Update([&](PlannedApplication& a) { a.name = name; });
  }
  std::string ProcessImageFileName() const override { return value_.path; }
  void SetProcessImageFileName(const std::string& path) override {
    Update([&](PlannedApplication& a) { a.path = path; });
  }
  std::int32_t IpVersion() const override { return value_.ip_version; }
  std::int32_t Scope() const override { return value_.scope; }
  void SetScope(std::int16_t scope) override {
    Update([&](PlannedApplication& a) { a.scope = scope; });
  }
  std::string RemoteAddresses() const override { return value_.remote_addresses; }
  void SetRemoteAddresses(const std::string& addresses) override {
    Update([&](PlannedApplication& a) { a.remote_addresses = addresses; });
  }
  bool Enabled() const override { return value_.enabled; }
  void SetEnabled(bool enabled) override {
    Update([&](PlannedApplication& a) { a.enabled = enabled; });
  }

 private:
  template <class Change>
  void Update(Change change) {
    PlannedApplication next = value_;
    change(next);
    state_->Write(ProgramSubject(next), [&] {
      auto& apps = state_->Firewall(*real_).applications;
      const auto key = state_->ProgramKey(value_.path);
      const auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& a) {
        return state_->ProgramKey(a.path) == key;
      });
      if (it == apps.end()) {
        throw Failure(error::kNotFound, "the authorized application \"" + value_.path +
                                            "\" is no longer in the firewall's list");
      }
      if (*it == next) return;
      state_->MayChangeFirewall();
      *it = next;
    });
    value_ = std::move(next);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
  PlannedApplication value_;
};

// A listed port entry; its setters change the recorded entry.
class RecordedPort final : public FwOpenPort {
 public:
  RecordedPort(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real, PlannedPort value)
      : state_(std::move(state)), real_(std::move(real)), value_(std::move(value)) {}
  std::string Name() const override { return value_.name; }
  void SetName(const std::string& name) override {
    Update([&](PlannedPort& p) { p.name = name; });
  }
  std::int32_t Port() const override { return value_.port; }
  void SetPort(const std::string& port) override {
    const auto number = PortNumber(port);
    if (!number) {
      throw Failure(error::kInvalidArgument,
                    "the port \"" + port + "\" is not a port number from 1 to 65535");
    }
    Update([&](PlannedPort& p) { p.port = *number; });
  }
  std::int32_t Protocol() const override { return value_.protocol; }
  void SetProtocol(std::int16_t protocol) override {
    Update([&](PlannedPort& p) { p.protocol = protocol; });
  }
  std::int32_t IpVersion() const override { return value_.ip_version; }
  std::int32_t Scope() const override { return value_.scope; }
  void SetScope(std::int16_t scope) override {
    Update([&](PlannedPort& p) { p.scope = scope; });
  }
  std::string RemoteAddresses() const override { return value_.remote_addresses; }
  void SetRemoteAddresses(const std::string& addresses) override {
    Update([&](PlannedPort& p) { p.remote_addresses = addresses; });
  }
  bool Enabled() const override { return value_.enabled; }
  void SetEnabled(bool enabled) override {
    Update([&](PlannedPort& p) { p.enabled = enabled; });
  }
  bool BuiltIn() const override { return value_.built_in; }

 private:
  template <class Change>
  void Update(Change change) {
    PlannedPort next = value_;
    change(next);
    state_->Write(PortSubject(next.name, std::to_string(next.port), next.protocol), [&] {
      auto& ports = state_->Firewall(*real_).ports;
      const auto it = std::find_if(ports.begin(), ports.end(), [&](const auto& p) {
        return p.port == value_.port && p.protocol == value_.protocol;
      });
      if (it == ports.end()) {
        throw Failure(error::kNotFound, "the open port " + std::to_string(value_.port) + "/" +
                                            ProtocolName(value_.protocol) +
                                            " is no longer in the firewall's list");
      }
      if (*it == next) return;
      state_->MayChangeFirewall();
      *it = next;
      const auto kept = &*it;
      std::erase_if(ports, [&](const PlannedPort& p) {
        return &p != kept && p.port == next.port && p.protocol == next.protocol;
      });
    });
    value_ = std::move(next);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
  PlannedPort value_;
};

class RecordedServices final : public FwServices {
 public:
  RecordedServices(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  std::unique_ptr<Enumerator<FwService>> Enumerate() override {
    return portwright::Enumerate<FwService>(
        state_->Firewall(*real_).services, [state = state_, real = real_](const PlannedService& s) {
          return std::unique_ptr<FwService>(std::make_unique<RecordedService>(state, real, s));
        });
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
};

class RecordedApplications final : public FwAuthorizedApplications {
 public:
  RecordedApplications(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real)
      : state_(std::move(state)), real_(std::move(real)) {}

  std::unique_ptr<Enumerator<FwAuthorizedApplication>> Enumerate() override {
    return portwright::Enumerate<FwAuthorizedApplication>(
        state_->Firewall(*real_).applications,
        [state = state_, real = real_](const PlannedApplication& a) {
          return std::unique_ptr<FwAuthorizedApplication>(
              std::make_unique<RecordedApplication>(state, real, a));
        });
  }

  void Add(const FwAuthorizedApplication& application) override {
    PlannedApplication value{
        application.Name(),  application.ProcessImageFileName(), application.IpVersion(),
        application.Scope(), application.RemoteAddresses(),      application.Enabled()};
    state_->Write(ProgramSubject(value), [&] {
      if (value.path.empty()) {
        throw Failure(error::kInvalidArgument,
                      "the authorized application \"" + value.name + "\" has no program path");
      }
      auto& apps = state_->Firewall(*real_).applications;
      const auto key = state_->ProgramKey(value.path);
      const auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& a) {
        return state_->ProgramKey(a.path) == key;
      });
      if (it != apps.end() && *it == value) return;
      state_->MayChangeFirewall();
      if (it != apps.end()) {
        *it = std::move(value);
      } else {
        apps.push_back(std::move(value));
      }
    });
  }

  void Remove(const std::string& process_image_file_name) override {
    auto& apps = state_->Firewall(*real_).applications;
    const auto key = state_->ProgramKey(process_image_file_name);
    const auto found = [&](const PlannedApplication& a) {
      return state_->ProgramKey(a.path) == key;
    };
    const auto it = std::find_if(apps.begin(), apps.end(), found);
    if (it == apps.end()) {
      throw Failure(error::kNotFound, "not found: the authorized application \"" +
                                          process_image_file_name +
                                          "\" is not in the firewall's list");
    }
    state_->Write(ProgramSubject(*it), [&] {
      state_->MayChangeFirewall();
      std::erase_if(apps, found);
    });
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
};

class RecordedPorts final : public FwOpenPorts {
 public:
  RecordedPorts(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real)
      : state_(std::move(state)), real_(std::move(real)) {}

  std::unique_ptr<Enumerator<FwOpenPort>> Enumerate() override {
    return portwright::Enumerate<FwOpenPort>(
        state_->Firewall(*real_).ports, [state = state_, real = real_](const PlannedPort& p) {
          return std::unique_ptr<FwOpenPort>(std::make_unique<RecordedPort>(state, real, p));
        });
  }

  void Add(const FwOpenPort& port) override {
    PlannedPort value{port.Name(),      port.Port(),   port.Protocol(),
                      port.IpVersion(), port.Scope(),  port.RemoteAddresses(),
                      port.Enabled(),   port.BuiltIn()};
    state_->Write(PortSubject(value.name, std::to_string(value.port), value.protocol), [&] {
      if (value.port < 1 || value.port > 65535) {
        throw Failure(error::kInvalidArgument,
                      "the open port \"" + value.name +
                          "\" has no port number from 1 to 65535 (it has " +
                          std::to_string(value.port) + ")");
      }
      auto& ports = state_->Firewall(*real_).ports;
      const auto it = std::find_if(ports.begin(), ports.end(), [&](const auto& p) {
        return p.port == value.port && p.protocol == value.protocol;
      });
      if (it != ports.end() && *it == value) return;
      state_->MayChangeFirewall();
      if (it != ports.end()) {
        *it = std::move(value);
      } else {
        ports.push_back(std::move(value));
      }
    });
  }

  void Remove(const std::string& port, std::int16_t protocol) override {
    const auto number = PortNumber(port);
    if (!number) {
      state_->Write(PortSubject("", port, protocol), [&] {
        throw Failure(error::kInvalidArgument, "cannot remove the open port \"" + port +
                                                   "\": not a port number from 1 to 65535");
      });
    }
    auto& ports = state_->Firewall(*real_).ports;
    const auto found = [&](const PlannedPort& p) {
      return p.port == *number && p.protocol == protocol;
    };
    const auto it = std::find_if(ports.begin(), ports.end(), found);
    if (it == ports.end()) {
      throw Failure(error::kNotFound, "not found: the open port " + port + "/" +
                                          ProtocolName(protocol) +
                                          " is not in the firewall's list");
    }
    state_->Write(PortSubject(it->name, port, protocol), [&] {
      state_->MayChangeFirewall();
      std::erase_if(ports, found);
    });
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
};

class RecordedProfile final : public FwProfile {
 public:
  RecordedProfile(std::shared_ptr<State> state, std::shared_ptr<FwProfile> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  bool FirewallEnabled() const override { return state_->Firewall(*real_).firewall_enabled; }
  void SetFirewallEnabled(bool enabled) override {
    Set(enabled ? "switching the firewall on" : "switching the firewall off",
        &FirewallView::firewall_enabled, enabled);
  }
  bool ExceptionsNotAllowed() const override {
    return state_->Firewall(*real_).exceptions_not_allowed;
  }
  void SetExceptionsNotAllowed(bool not_allowed) override {
    Set(not_allowed ? "disallowing exceptions" : "allowing exceptions",
        &FirewallView::exceptions_not_allowed, not_allowed);
  }
  std::unique_ptr<FwServices> Services() override {
    return std::make_unique<RecordedServices>(state_, real_);
  }
  std::unique_ptr<FwAuthorizedApplications> AuthorizedApplications() override {
    return std::make_unique<RecordedApplications>(state_, real_);
  }
  std::unique_ptr<FwOpenPorts> GloballyOpenPorts() override {
    return std::make_unique<RecordedPorts>(state_, real_);
  }

 private:
  void Set(const std::string& what, bool FirewallView::*member, bool value) {
    state_->Write(SettingSubject(PlanSubject::Kind::kFirewall, what), [&] {
      FirewallView& view = state_->Firewall(*real_);
      if (view.*member == value) return;
      state_->MayChangeFirewall();
      view.*member = value;
    });
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<FwProfile> real_;
};

class RecordedPolicy final : public FwPolicy {
 public:
  RecordedPolicy(std::shared_ptr<State> state, std::unique_ptr<FwPolicy> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  std::unique_ptr<FwProfile> CurrentProfile() override {
    std::shared_ptr<FwProfile> profile = real_->CurrentProfile();
    if (!profile) return nullptr;
    return std::make_unique<RecordedProfile>(state_, std::move(profile));
  }

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<FwPolicy> real_;
};

class RecordedManager final : public FwMgr {
 public:
  RecordedManager(std::shared_ptr<State> state, std::unique_ptr<FwMgr> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  std::unique_ptr<FwPolicy> LocalPolicy() override {
    auto policy = real_->LocalPolicy();
    if (!policy) return nullptr;
    return std::make_unique<RecordedPolicy>(state_, std::move(policy));
  }

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<FwMgr> real_;
};

// New entries are value objects until added, so they come from the real factory as they are.
class RecordingFirewall final : public FirewallFactory {
 public:
  explicit RecordingFirewall(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<FwMgr> CreateManager() override {
    auto manager = state_->firewall.CreateManager();
    if (!manager) return nullptr;
    return std::make_unique<RecordedManager>(state_, std::move(manager));
  }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override {
    return state_->firewall.CreateApplication();
  }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override {
    return state_->firewall.CreateOpenPort();
  }

 private:
  std::shared_ptr<State> state_;
};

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

void RequirePort(std::string_view action, std::string_view name, std::int32_t port) {
  if (port < 1 || port > 65535) {
    throw Failure(error::kInvalidArgument, std::string(action) +
                                               " refused before sending: " + std::string(name) +
                                               " " + std::to_string(port) + " is outside 1..65535");
  }
}

class RecordedCollection final : public StaticPortMappingCollection {
 public:
  RecordedCollection(std::shared_ptr<State> state,
                     std::shared_ptr<portwright::StaticPortMappingCollection> real)
      : state_(std::move(state)), real_(std::move(real)) {}

  std::int32_t Count() override {
    return static_cast<std::int32_t>(state_->Mappings(*real_).size());
  }
  std::unique_ptr<Enumerator<StaticPortMapping>> Enumerate() override {
    return portwright::Enumerate<StaticPortMapping>(
        state_->Mappings(*real_), [](const PlannedMapping& m) {
          return std::unique_ptr<StaticPortMapping>(std::make_unique<RecordedMapping>(m));
        });
  }

  std::unique_ptr<StaticPortMapping> Add(std::int32_t external_port, const std::string& protocol,
                                         std::int32_t internal_port,
                                         const std::string& internal_client, bool enabled,
                                         const std::string& description) override {
    return state_->Write(
        MappingSubject(external_port, protocol, internal_port, internal_client, description), [&] {
          RequirePort("AddPortMapping", "external port", external_port);
          RequirePort("AddPortMapping", "internal port", internal_port);
          auto& mappings = state_->Mappings(*real_);
          const auto it = std::find_if(mappings.begin(), mappings.end(), [&](const auto& m) {
            return m.external_port == external_port && SameProtocolText(m.protocol, protocol);
          });
          if (it != mappings.end() && it->internal_client != internal_client) {
            throw Failure(kConflictInMappingEntry,
                          "AddPortMapping failed: 718 ConflictInMappingEntry (external port " +
                              std::to_string(external_port) + " " + protocol + " is mapped to " +
                              it->internal_client + ")");
          }
          PlannedMapping value{external_port,
                               protocol,
                               internal_port,
                               internal_client,
                               enabled,
                               description,
                               state_->ExternalAddress()};
          if (it != mappings.end()) {
            *it = value;
          } else {
            mappings.push_back(value);
          }
          return std::unique_ptr<StaticPortMapping>(std::make_unique<RecordedMapping>(value));
        });
  }

  void Remove(std::int32_t external_port, const std::string& protocol) override {
    state_->Write(MappingSubject(external_port, protocol, 0, "", ""),
                  [&] { RequirePort("DeletePortMapping", "external port", external_port); });
    std::erase_if(state_->Mappings(*real_), [&](const PlannedMapping& m) {
      return m.external_port == external_port && SameProtocolText(m.protocol, protocol);
    });
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<portwright::StaticPortMappingCollection> real_;
};

class RecordedNat final : public UPnPNAT {
 public:
  RecordedNat(std::shared_ptr<State> state, std::unique_ptr<UPnPNAT> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  std::unique_ptr<portwright::StaticPortMappingCollection> StaticPortMappingCollection() override {
    std::shared_ptr<portwright::StaticPortMappingCollection> collection =
        real_->StaticPortMappingCollection();
    if (!collection) return nullptr;
    return std::make_unique<RecordedCollection>(state_, std::move(collection));
  }

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<UPnPNAT> real_;
};

class RecordingNat final : public NatFactory {
 public:
  explicit RecordingNat(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<UPnPNAT> CreateNat() override {
    auto nat = state_->nat.CreateNat();
    if (!nat) return nullptr;
    return std::make_unique<RecordedNat>(state_, std::move(nat));
  }

 private:
  std::shared_ptr<State> state_;
};

class RecordingFiles final : public DocumentFiles {
 public:
  explicit RecordingFiles(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::optional<std::string> Read(const std::string& path, std::size_t max_bytes) const override {
    const auto it = state_->written.find(path);
    if (it == state_->written.end()) return state_->documents.Read(path, max_bytes);
    return it->second.after;
  }
  void Replace(const std::string& path, std::string_view content) const override {
    PlanSubject subject;
    subject.kind = PlanSubject::Kind::kFile;
    subject.path = path;
    state_->Write(subject, [&] {
      state_->documents.CheckReplace(path);
      auto [it, first] = state_->written.try_emplace(path);
      if (first) {
        try {
          it->second.before = state_->documents.Read(path, std::string::npos);
        } catch (const Failure&) {
        }
      }
      it->second.after = std::string(content);
    });
  }
  void CheckReplace(const std::string& path) const override {
    state_->documents.CheckReplace(path);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

RecordingPlatform::RecordingPlatform(FirewallFactory& firewall, FileSystemFactory& files,
                                     NatFactory& nat, const DocumentFiles& documents,
                                     PlanProbes probes)
    : state_(std::make_shared<State>(firewall, files, nat, documents, std::move(probes))),
      firewall_(std::make_unique<RecordingFirewall>(state_)),
      nat_(std::make_unique<RecordingNat>(state_)),
      files_(std::make_unique<RecordingFiles>(state_)) {}

RecordingPlatform::~RecordingPlatform() = default;

FirewallFactory& RecordingPlatform::firewall() {
  return *firewall_;
}
NatFactory& RecordingPlatform::nat() {
  return *nat_;
}
const DocumentFiles& RecordingPlatform::documents() const {
  return *files_;
}
void RecordingPlatform::SetOperation(const std::string& name) {
  state_->operation = name;
}
std::optional<FirewallView> RecordingPlatform::FirewallBefore() const {
  return state_->firewall_before;
}
std::optional<FirewallView> RecordingPlatform::FirewallAfter() const {
  return state_->firewall_after;
}
std::optional<std::vector<PlannedMapping>> RecordingPlatform::MappingsBefore() const {
  return state_->mappings_before;
}
std::optional<std::vector<PlannedMapping>> RecordingPlatform::MappingsAfter() const {
  return state_->mappings_after;
}
std::map<std::string, PlannedFile> RecordingPlatform::Files() const {
  return state_->written;
}
const std::vector<PredictedFailure>& RecordingPlatform::Failures() const {
  return state_->failures;
}
std::string RecordingPlatform::ProgramKey(const std::string& path) {
  return state_->ProgramKey(path);
}

}  // namespace portwright
