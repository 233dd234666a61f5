#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/port_number.h"
#include "fakes/call_log.h"
#include "firewall/firewall_objects.h"

// A host firewall in memory, its entries' Scope and RemoteAddresses linked as on the system's
// firewall (ScopeLink). Every member records itself in the shared CallLog under the
// names below and throws when the log plans a failure for that member:
//   Firewall.CreateManager  Firewall.CreateApplication  Firewall.CreateOpenPort
//   Firewall.CheckMayChange
//   Mgr.LocalPolicy  Policy.CurrentProfile
//   Profile.FirewallEnabled  Profile.SetFirewallEnabled  Profile.ExceptionsNotAllowed
//   Profile.SetExceptionsNotAllowed  Profile.Services  Profile.AuthorizedApplications
//   Profile.GloballyOpenPorts
//   Services.Enumerate  Services.Next  Service.Type  Service.Enabled  Service.SetEnabled
//   Apps.Enumerate  Apps.Next  Apps.Add  Apps.Remove
//   App.<property> and App.Set<property>     (FwAuthorizedApplication members)
//   Ports.Enumerate  Ports.Next  Ports.Add  Ports.Remove
//   Port.<property> and Port.Set<property>   (FwOpenPort members)
namespace portwright::fakes {

// One authorized application as the fake firewall keeps it.
struct AppData {
  std::string name;
  std::string path;  // ProcessImageFileName, the entry's identity
  std::int32_t ip_version = 2;
  std::int32_t scope = 0;  // with remote_addresses, one setting (see ScopeLink)
  std::string remote_addresses = "*";
  bool enabled = false;
};

// One globally open port as the fake firewall keeps it.
struct PortData {
  std::string name;
  std::int32_t port = 0;  // with protocol, the entry's identity
  std::int32_t protocol = 6;
  std::int32_t ip_version = 2;
  std::int32_t scope = 0;  // with remote_addresses, one setting (see ScopeLink)
  std::string remote_addresses = "*";
  bool enabled = false;
  bool built_in = false;
};

// One service entry as the fake firewall keeps it.
struct ServiceData {
  std::int32_t type = 0;
  bool enabled = false;
};

// An application entry with the given name and path, the other fields at their defaults.
inline AppData App(std::string name, std::string path) {
  AppData app;
  app.name = std::move(name);
  app.path = std::move(path);
  return app;
}

// A port entry with the given name, port and protocol, the other fields at their defaults.
inline PortData Port(std::string name, std::int32_t port, std::int32_t protocol) {
  PortData entry;
  entry.name = std::move(name);
  entry.port = port;
  entry.protocol = protocol;
  return entry;
}

// The current profile's content; tests set it up and inspect it afterwards.
struct FirewallState {
  bool firewall_enabled = false;
  bool exceptions_not_allowed = true;
  std::vector<ServiceData> services;
  std::vector<AppData> applications;
  std::vector<PortData> ports;
};

namespace detail {

inline const char* Bool(bool value) {
  return value ? "true" : "false";
}

// A port number from text, by the rule that the real firewall entries follow.
inline bool ParsePort(const std::string& text, std::int32_t& port) {
  const auto value = ParsePortNumber(text);
  if (!value) return false;
  port = *value;
  return true;
}

// An entry's Scope and RemoteAddresses are one setting seen two ways, as on the system's
// firewall: Scope is written only as 0 (any address: "*") or 1 (local subnet: "LocalSubnet");
// RemoteAddresses "*" reads as scope 0, "LocalSubnet" tokens (any letter case) as 1, and any
// other address list as 2, a custom scope.
struct ScopeLink {
  static void WriteScope(std::int32_t value, std::int32_t& scope, std::string& addresses) {
    if (value != 0 && value != 1) {
      throw Failure(error::kInvalidArgument,
                    "fake firewall: scope " + std::to_string(value) + " cannot be written");
    }
    scope = value;
    addresses = value == 0 ? "*" : "LocalSubnet";
  }
  static void WriteAddresses(const std::string& value, std::int32_t& scope,
                             std::string& addresses) {
    bool any = false, local = false, custom = false;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = value.find(',', start);
      std::string token = value.substr(start, comma == std::string::npos ? comma : comma - start);
      for (char& c : token) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (token.empty()) {
        throw Failure(error::kInvalidArgument,
                      "fake firewall: \"" + value + "\" is no list of remote addresses");
      }
      (token == "*" ? any : token == "localsubnet" ? local : custom) = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (any && (local || custom)) {
      throw Failure(error::kInvalidArgument, "fake firewall: \"*\" must stand alone");
    }
    scope = any ? 0 : custom ? 2 : 1;
    addresses = scope == 1 ? "LocalSubnet" : value;
  }
};

// An entry either of the state's list (by index) or a new one that it owns.
template <class Data>
class EntryData {
 public:
  EntryData(std::vector<Data>* list, std::size_t index) : list_(list), index_(index) {}
  EntryData() : owned_(std::make_shared<Data>()) {}
  Data& operator*() const { return owned_ ? *owned_ : (*list_)[index_]; }
  Data* operator->() const { return &**this; }

 private:
  std::vector<Data>* list_ = nullptr;
  std::size_t index_ = 0;
  std::shared_ptr<Data> owned_;
};

}  // namespace detail

// An authorized application entry: one of the profile's, or a new one from the factory.
class FakeApplication final : public FwAuthorizedApplication {
 public:
  FakeApplication(CallLog& log, detail::EntryData<AppData> data) : log_(log), data_(data) {}
  const AppData& data() const { return *data_; }

  std::string Name() const override { return Get("App.Name", data_->name); }
  void SetName(const std::string& v) override { Set("App.SetName", v, data_->name, v); }
  std::string ProcessImageFileName() const override {
    return Get("App.ProcessImageFileName", data_->path);
  }
  void SetProcessImageFileName(const std::string& v) override {
    Set("App.SetProcessImageFileName", v, data_->path, v);
  }
  std::int32_t IpVersion() const override { return Get("App.IpVersion", data_->ip_version); }
  std::int32_t Scope() const override { return Get("App.Scope", data_->scope); }
  void SetScope(std::int16_t v) override {
    log_.Call("App.SetScope", std::to_string(v));
    detail::ScopeLink::WriteScope(v, data_->scope, data_->remote_addresses);
  }
  std::string RemoteAddresses() const override {
    return Get("App.RemoteAddresses", data_->remote_addresses);
  }
  void SetRemoteAddresses(const std::string& v) override {
    log_.Call("App.SetRemoteAddresses", v);
    detail::ScopeLink::WriteAddresses(v, data_->scope, data_->remote_addresses);
  }
  bool Enabled() const override { return Get("App.Enabled", data_->enabled); }
  void SetEnabled(bool v) override { Set("App.SetEnabled", detail::Bool(v), data_->enabled, v); }

 private:
  template <class T>
  T Get(const char* member, const T& value) const {
    log_.Call(member);
    return value;
  }
  template <class T>
  void Set(const char* member, const std::string& shown, T& field, const T& value) {
    log_.Call(member, shown);
    field = value;
  }
  CallLog& log_;
  detail::EntryData<AppData> data_;
};

// A globally open port entry: one of the profile's, or a new one from the factory.
class FakeOpenPort final : public FwOpenPort {
 public:
  FakeOpenPort(CallLog& log, detail::EntryData<PortData> data) : log_(log), data_(data) {}
  const PortData& data() const { return *data_; }

  std::string Name() const override { return Get("Port.Name", data_->name); }
  void SetName(const std::string& v) override { Set("Port.SetName", v, data_->name, v); }
  std::int32_t Port() const override { return Get("Port.Port", data_->port); }
  void SetPort(const std::string& v) override {
    log_.Call("Port.SetPort", v);
    if (!detail::ParsePort(v, data_->port)) {
      throw Failure(error::kInvalidArgument, "fake firewall: \"" + v + "\" is not a port number");
    }
  }
  std::int32_t Protocol() const override { return Get("Port.Protocol", data_->protocol); }
  void SetProtocol(std::int16_t v) override {
    Set("Port.SetProtocol", std::to_string(v), data_->protocol, std::int32_t{v});
  }
  std::int32_t IpVersion() const override { return Get("Port.IpVersion", data_->ip_version); }
  std::int32_t Scope() const override { return Get("Port.Scope", data_->scope); }
  void SetScope(std::int16_t v) override {
    log_.Call("Port.SetScope", std::to_string(v));
    detail::ScopeLink::WriteScope(v, data_->scope, data_->remote_addresses);
  }
  std::string RemoteAddresses() const override {
    return Get("Port.RemoteAddresses", data_->remote_addresses);
  }
  void SetRemoteAddresses(const std::string& v) override {
    log_.Call("Port.SetRemoteAddresses", v);
    detail::ScopeLink::WriteAddresses(v, data_->scope, data_->remote_addresses);
  }
  bool Enabled() const override { return Get("Port.Enabled", data_->enabled); }
  void SetEnabled(bool v) override { Set("Port.SetEnabled", detail::Bool(v), data_->enabled, v); }
  bool BuiltIn() const override { return Get("Port.BuiltIn", data_->built_in); }

 private:
  template <class T>
  T Get(const char* member, const T& value) const {
    log_.Call(member);
    return value;
  }
  template <class T>
  void Set(const char* member, const std::string& shown, T& field, const T& value) {
    log_.Call(member, shown);
    field = value;
  }
  CallLog& log_;
  detail::EntryData<PortData> data_;
};

// A service entry of the profile.
class FakeService final : public FwService {
 public:
  FakeService(CallLog& log, ServiceData& data) : log_(log), data_(data) {}
  std::int32_t Type() const override {
    log_.Call("Service.Type");
    return data_.type;
  }
  bool Enabled() const override {
    log_.Call("Service.Enabled");
    return data_.enabled;
  }
  void SetEnabled(bool v) override {
    log_.Call("Service.SetEnabled", detail::Bool(v));
    data_.enabled = v;
  }

 private:
  CallLog& log_;
  ServiceData& data_;
};

// Hands out the entries of a list of the state by index, recording each call as `member`.
template <class Entry, class Data, class Make>
class FakeEnumerator final : public Enumerator<Entry> {
 public:
  FakeEnumerator(CallLog& log, std::string member, std::vector<Data>& list, Make make)
      : log_(log), member_(std::move(member)), list_(list), make_(make) {}
  std::unique_ptr<Entry> Next() override {
    log_.Call(member_);
    if (next_ >= list_.size()) return nullptr;
    return make_(next_++);
  }

 private:
  CallLog& log_;
  std::string member_;
  std::vector<Data>& list_;
  Make make_;
  std::size_t next_ = 0;
};

// A FakeEnumerator over `list`; `make` turns an index into the entry handed out.
template <class Entry, class Data, class Make>
std::unique_ptr<Enumerator<Entry>> MakeEnumerator(CallLog& log, std::string member,
                                                  std::vector<Data>& list, Make make) {
  return std::make_unique<FakeEnumerator<Entry, Data, Make>>(log, std::move(member), list, make);
}

// The profile's service list.
class FakeServices final : public FwServices {
 public:
  FakeServices(CallLog& log, FirewallState& state) : log_(log), state_(state) {}
  std::unique_ptr<Enumerator<FwService>> Enumerate() override {
    log_.Call("Services.Enumerate");
    return MakeEnumerator<FwService>(log_, "Services.Next", state_.services, [this](std::size_t i) {
      return std::make_unique<FakeService>(log_, state_.services[i]);
    });
  }

 private:
  CallLog& log_;
  FirewallState& state_;
};

// The profile's authorized applications: Add replaces an entry with the same path, Remove of
// a path that is not there fails with error::kNotFound.
class FakeApplications final : public FwAuthorizedApplications {
 public:
  FakeApplications(CallLog& log, FirewallState& state) : log_(log), state_(state) {}
  std::unique_ptr<Enumerator<FwAuthorizedApplication>> Enumerate() override {
    log_.Call("Apps.Enumerate");
    return MakeEnumerator<FwAuthorizedApplication>(
        log_, "Apps.Next", state_.applications, [this](std::size_t i) {
          return std::make_unique<FakeApplication>(
              log_, detail::EntryData<AppData>(&state_.applications, i));
        });
  }
  void Add(const FwAuthorizedApplication& application) override {
    const AppData& data = dynamic_cast<const FakeApplication&>(application).data();
    log_.Call("Apps.Add", data.name);
    for (AppData& existing : state_.applications) {
      if (existing.path == data.path) {
        existing = data;
        return;
      }
    }
    state_.applications.push_back(data);
  }
  void Remove(const std::string& path) override {
    log_.Call("Apps.Remove", path);
    for (auto it = state_.applications.begin(); it != state_.applications.end(); ++it) {
      if (it->path == path) {
        state_.applications.erase(it);
        return;
      }
    }
    throw Failure(error::kNotFound, "fake firewall: no authorized application " + path);
  }

 private:
  CallLog& log_;
  FirewallState& state_;
};

// The profile's globally open ports: Add replaces an entry with the same port and protocol,
// Remove fails with error::kInvalidArgument for a port text that is not a port number and
// with error::kNotFound for an entry that is not there.
class FakeOpenPorts final : public FwOpenPorts {
 public:
  FakeOpenPorts(CallLog& log, FirewallState& state) : log_(log), state_(state) {}
  std::unique_ptr<Enumerator<FwOpenPort>> Enumerate() override {
    log_.Call("Ports.Enumerate");
    return MakeEnumerator<FwOpenPort>(log_, "Ports.Next", state_.ports, [this](std::size_t i) {
      return std::make_unique<FakeOpenPort>(log_, detail::EntryData<PortData>(&state_.ports, i));
    });
  }
  void Add(const FwOpenPort& port) override {
    const PortData& data = dynamic_cast<const FakeOpenPort&>(port).data();
    log_.Call("Ports.Add", data.name);
    for (PortData& existing : state_.ports) {
      if (existing.port == data.port && existing.protocol == data.protocol) {
        existing = data;
        return;
      }
    }
    state_.ports.push_back(data);
  }
  void Remove(const std::string& port, std::int16_t protocol) override {
    log_.Call("Ports.Remove", port + "," + std::to_string(protocol));
    std::int32_t number = 0;
    if (!detail::ParsePort(port, number)) {
      throw Failure(error::kInvalidArgument,
                    "fake firewall: \"" + port + "\" is not a port number");
    }
    for (auto it = state_.ports.begin(); it != state_.ports.end(); ++it) {
      if (it->port == number && it->protocol == protocol) {
        state_.ports.erase(it);
        return;
      }
    }
    throw Failure(error::kNotFound, "fake firewall: no open port " + port);
  }

 private:
  CallLog& log_;
  FirewallState& state_;
};

// The current profile.
class FakeProfile final : public FwProfile {
 public:
  FakeProfile(CallLog& log, FirewallState& state) : log_(log), state_(state) {}
  bool FirewallEnabled() const override {
    log_.Call("Profile.FirewallEnabled");
    return state_.firewall_enabled;
  }
  void SetFirewallEnabled(bool v) override {
    log_.Call("Profile.SetFirewallEnabled", detail::Bool(v));
    state_.firewall_enabled = v;
  }
  bool ExceptionsNotAllowed() const override {
    log_.Call("Profile.ExceptionsNotAllowed");
    return state_.exceptions_not_allowed;
  }
  void SetExceptionsNotAllowed(bool v) override {
    log_.Call("Profile.SetExceptionsNotAllowed", detail::Bool(v));
    state_.exceptions_not_allowed = v;
  }
  std::unique_ptr<FwServices> Services() override {
    log_.Call("Profile.Services");
    return std::make_unique<FakeServices>(log_, state_);
  }
  std::unique_ptr<FwAuthorizedApplications> AuthorizedApplications() override {
    log_.Call("Profile.AuthorizedApplications");
    return std::make_unique<FakeApplications>(log_, state_);
  }
  std::unique_ptr<FwOpenPorts> GloballyOpenPorts() override {
    log_.Call("Profile.GloballyOpenPorts");
    return std::make_unique<FakeOpenPorts>(log_, state_);
  }

 private:
  CallLog& log_;
  FirewallState& state_;
};

// The local policy.
class FakePolicy final : public FwPolicy {
 public:
  FakePolicy(CallLog& log, FirewallState& state) : log_(log), state_(state) {}
  std::unique_ptr<FwProfile> CurrentProfile() override {
    log_.Call("Policy.CurrentProfile");
    return std::make_unique<FakeProfile>(log_, state_);
  }

 private:
  CallLog& log_;
  FirewallState& state_;
};

// The firewall manager.
class FakeManager final : public FwMgr {
 public:
  FakeManager(CallLog& log, FirewallState& state) : log_(log), state_(state) {}
  std::unique_ptr<FwPolicy> LocalPolicy() override {
    log_.Call("Mgr.LocalPolicy");
    return std::make_unique<FakePolicy>(log_, state_);
  }

 private:
  CallLog& log_;
  FirewallState& state_;
};

// The firewall factory over a state that the test owns through `state`.
class FakeFirewall final : public FirewallFactory {
 public:
  explicit FakeFirewall(CallLog& log) : log_(log) {}
  FirewallState state;

  std::unique_ptr<FwMgr> CreateManager() override {
    log_.Call("Firewall.CreateManager");
    return std::make_unique<FakeManager>(log_, state);
  }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override {
    log_.Call("Firewall.CreateApplication");
    return std::make_unique<FakeApplication>(log_, detail::EntryData<AppData>());
  }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override {
    log_.Call("Firewall.CreateOpenPort");
    return std::make_unique<FakeOpenPort>(log_, detail::EntryData<PortData>());
  }
  // A process without the rights: plan the failure, as the real backends throw it.
  void CheckMayChange() override { log_.Call("Firewall.CheckMayChange"); }

 private:
  CallLog& log_;
};

}  // namespace portwright::fakes
