/*
 * Answers firewall calls from a view held in the run's RecordingState and puts changes there
 * instead of in the real firewall. The factory leads to a manager, a policy and a profile
 * recorder, each over its real counterpart, and the profile hands out recorders of services,
 * applications and ports. These share one run state, so a change made through one entry shows in
 * lists enumerated later. Setters and additions go through Write with a subject that says what
 * they touch; inside it an unchanged value ends the step before MayChangeFirewall is asked, and
 * the view is altered last.
 */
#include "app/cli/plan/firewall_recorder.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "core/enumerator.h"
#include "core/failure.h"
#include "firewall/entry_rules.h"

namespace portwright {
namespace {

PlanSubject ProgramSubject(const PlannedApplication& app) {
  PlanSubject subject;
  subject.kind = PlanSubject::Kind::kProgram;
  subject.name = app.name;
  subject.path = app.path;
  return subject;
}

// The port is text, not a number, because RecordedPorts::Remove needs a subject before it knows
// whether its argument converts to a port. The protocol is written as its number, so 6 becomes
// "6".
PlanSubject PortSubject(std::string name, std::string port, std::int32_t protocol) {
  PlanSubject subject;
  subject.kind = PlanSubject::Kind::kPort;
  subject.name = std::move(name);
  subject.port = std::move(port);
  subject.protocol = std::to_string(protocol);
  return subject;
}

// For subjects that have no path, port or protocol of their own: `what` goes into the name, such
// as "service 1" or "allowing exceptions".
PlanSubject SettingSubject(PlanSubject::Kind kind, std::string what) {
  PlanSubject subject;
  subject.kind = kind;
  subject.name = std::move(what);
  return subject;
}

// Puts `value` in the place of `at`, or at the list's end when `at` is none; a value that is
// there already is no change, and asks for no privilege.
template <class Value, class Key>
void Put(RecordingState& state, KeyedList<Value, Key>& list, Value* at, Value value) {
  if (at && *at == value) return;
  // Asked before the list is touched, so that a failure thrown here leaves it as it was.
  state.MayChangeFirewall();
  if (at) {
    list.Replace(at, std::move(value));
  } else {
    list.PushBack(std::move(value));
  }
}

// Every recorder of the profile and below: the run's state and the real profile it reads.
class OverProfile {
 public:
  OverProfile(std::shared_ptr<RecordingState> state, std::shared_ptr<FwProfile> real)
      : state_(std::move(state)), real_(std::move(real)) {}

 protected:
  // Fetched anew through the state at each use rather than kept as a member, so every recorder of
  // the run works on the state's view and not on a copy of its own.
  FirewallView& View() const { return state_->Firewall(*real_); }
  KeyedList<PlannedApplication, std::string>& Applications() const {
    return state_->Applications(*real_);
  }
  KeyedList<PlannedPort, RecordingState::PortKey>& Ports() const { return state_->Ports(*real_); }

  // Shared rather than borrowed: an entry or list may outlive the profile, policy and manager
  // recorders it came from.
  std::shared_ptr<RecordingState> state_;
  std::shared_ptr<FwProfile> real_;
};

// One service, holding a copy of its values from the time it was enumerated. Only the enabled flag
// can be changed, and the type is what finds the service again in the view.
class RecordedService final : public FwService, OverProfile {
 public:
  RecordedService(std::shared_ptr<RecordingState> state, std::shared_ptr<FwProfile> real,
                  PlannedService value)
      : OverProfile(std::move(state), std::move(real)), value_(value) {}
  std::int32_t Type() const override { return value_.type; }
  bool Enabled() const override { return value_.enabled; }
  void SetEnabled(bool enabled) override {
    const auto type = value_.type;
    state_->Write(SettingSubject(PlanSubject::Kind::kService, "service " + std::to_string(type)),
                  [&] {
                    // Searched on each call, as the entry holds no pointer into the view, which
                    // may have changed since the enumeration.
                    auto& services = View().services;
                    const auto it = std::find_if(services.begin(), services.end(),
                                                 [&](const auto& s) { return s.type == type; });
                    if (it == services.end()) {
                      throw Failure(error::kNotFound,
                                    "service " + std::to_string(type) + " is not in the firewall");
                    }
                    // Setting the state the service already has is no change, so it needs no
                    // privilege.
                    if (it->enabled == enabled) return;
                    state_->MayChangeFirewall();
                    it->enabled = enabled;
                  });
    // Reached only when nothing was thrown, so after a failure the getters still report the old
    // state.
    value_.enabled = enabled;
  }

 private:
  PlannedService value_;
};

// The members that listed application and port entries share; their setters change the
// recorded entry through Store.
template <class Interface, class Value>
class RecordedEntry : public Interface, protected OverProfile {
 public:
  RecordedEntry(std::shared_ptr<RecordingState> state, std::shared_ptr<FwProfile> real, Value value)
      : OverProfile(std::move(state), std::move(real)), value_(std::move(value)) {}

  // The getters answer from this entry's own copy. A change made through another recorder of the
  // same entry shows only after a new enumeration.
  std::string Name() const override { return value_.name; }
  void SetName(const std::string& name) override {
    Update([&](Value& v) { v.name = name; });
  }
  std::int32_t IpVersion() const override { return value_.ip_version; }
  std::int32_t Scope() const override { return value_.scope; }
  void SetScope(std::int16_t scope) override {
    Update([&](Value& v) { v.scope = scope; });
  }
  std::string RemoteAddresses() const override { return value_.remote_addresses; }
  void SetRemoteAddresses(const std::string& addresses) override {
    Update([&](Value& v) { v.remote_addresses = addresses; });
  }
  bool Enabled() const override { return value_.enabled; }
  void SetEnabled(bool enabled) override {
    Update([&](Value& v) { v.enabled = enabled; });
  }

 protected:
  // Puts `next` in the recorded view where this entry's recorded value stands.
  virtual void Store(const Value& next) = 0;

  // Works on a copy and adopts it last. Store needs `value_` to be still the old one, since that
  // is the key under which the list holds the entry; and when Store throws, this object keeps its
  // old values.
  void Update(const std::function<void(Value&)>& change) {
    Value next = value_;
    change(next);
    Store(next);
    value_ = std::move(next);
  }

  Value value_;
};

// One authorized application, found again in the list by the key that ProgramKey makes of its
// path.
class RecordedApplication final
    : public RecordedEntry<FwAuthorizedApplication, PlannedApplication> {
 public:
  using RecordedEntry::RecordedEntry;
  std::string ProcessImageFileName() const override { return value_.path; }
  // Changes the value the entry is looked up by: Store still searches with the old path and then
  // puts the entry with the new one in its place.
  void SetProcessImageFileName(const std::string& path) override {
    Update([&](PlannedApplication& a) { a.path = path; });
  }

 private:
  void Store(const PlannedApplication& next) override {
    // The subject describes the entry as it will be, while the lookup below uses `value_`, the
    // entry as it was.
    state_->Write(ProgramSubject(next), [&] {
      auto& apps = Applications();
      PlannedApplication* it = apps.Find(state_->ProgramKey(value_.path));
      // The entry can be gone although this object still exists, for instance when Remove ran
      // after the enumeration.
      if (!it) {
        throw Failure(error::kNotFound, "the authorized application \"" + value_.path +
                                            "\" is no longer in the firewall's list");
      }
      // Compared with the recorded entry rather than with `value_`, so it is the list's present
      // content that decides whether a privilege is needed.
      if (*it == next) return;
      state_->MayChangeFirewall();
      apps.Replace(it, next);
    });
  }
};

// One open port, identified by port number and protocol together; both can be changed, which gives
// the entry another key.
class RecordedPort final : public RecordedEntry<FwOpenPort, PlannedPort> {
 public:
  using RecordedEntry::RecordedEntry;
  std::int32_t Port() const override { return value_.port; }
  void SetPort(const std::string& port) override {
    // Converted ahead of Update, so the change itself and the comparison in Store deal in numbers.
    const auto number = PortToSet(port);
    Update([&](PlannedPort& p) { p.port = number; });
  }
  std::int32_t Protocol() const override { return value_.protocol; }
  void SetProtocol(std::int16_t protocol) override {
    Update([&](PlannedPort& p) { p.protocol = protocol; });
  }
  bool BuiltIn() const override { return value_.built_in; }

 private:
  void Store(const PlannedPort& next) override {
    state_->Write(PortSubject(next.name, std::to_string(next.port), next.protocol), [&] {
      auto& ports = Ports();
      // Looked up by the old number and protocol. With 80 changed to 8080, `value_` still says 80
      // here and `next` says 8080.
      PlannedPort* it = ports.Find(RecordingState::KeyOf(value_));
      if (!it) {
        throw Failure(error::kNotFound, "the open port " +
                                            OpenPortIdentity(value_.port, value_.protocol) +
                                            " is no longer in the firewall's list");
      }
      if (*it == next) return;
      state_->MayChangeFirewall();
      ports.Replace(it, next);
      // The new key may already belong to another entry. If 80 becomes 8080 while an 8080 entry of
      // the same protocol exists, that other one goes and the entry just replaced, passed as `it`,
      // stays, so the key remains unique.
      ports.EraseAll(RecordingState::KeyOf(next), it);
    });
  }
};

// Hands out a recorder of `Recorded` kind for each value, over the same run and profile.
template <class Entry, class Recorded, class Value>
std::unique_ptr<Enumerator<Entry>> EnumerateRecorded(const std::shared_ptr<RecordingState>& state,
                                                     const std::shared_ptr<FwProfile>& real,
                                                     const std::vector<Value>& values) {
  // The pointers are captured by value, so each entry made holds its own share of the state and
  // the real profile.
  return EnumerateValues<Entry>(values, [state, real](const Value& value) {
    return std::unique_ptr<Entry>(std::make_unique<Recorded>(state, real, value));
  });
}

class RecordedServices final : public FwServices, OverProfile {
 public:
  using OverProfile::OverProfile;
  std::unique_ptr<Enumerator<FwService>> Enumerate() override {
    return EnumerateRecorded<FwService, RecordedService>(state_, real_, View().services);
  }
};

// The list of authorized applications. It keeps no entries itself: each method asks the state for
// the recorded list.
class RecordedApplications final : public FwAuthorizedApplications, OverProfile {
 public:
  using OverProfile::OverProfile;

  std::unique_ptr<Enumerator<FwAuthorizedApplication>> Enumerate() override {
    return EnumerateRecorded<FwAuthorizedApplication, RecordedApplication>(state_, real_,
                                                                           Applications().Values());
  }

  void Add(const FwAuthorizedApplication& application) override {
    // Copies every property out of the caller's object, which is not referred to afterwards; later
    // changes to that object do not reach the list.
    PlannedApplication value{
        application.Name(),  application.ProcessImageFileName(), application.IpVersion(),
        application.Scope(), application.RemoteAddresses(),      application.Enabled()};
    // The subject is built from `value` before the step runs, as the step moves `value` into the
    // list.
    state_->Write(ProgramSubject(value), [&] {
      // The path is checked before the list is consulted, as it is what the key is made from.
      RequireProgramPath(value.name, value.path);
      auto& apps = Applications();
      // An entry with the same key is replaced where it stands, otherwise the new one goes to the
      // end; adding the same program twice leaves one entry.
      PlannedApplication* at = apps.Find(state_->ProgramKey(value.path));
      Put(*state_, apps, at, std::move(value));
    });
  }

  void Remove(const std::string& process_image_file_name) override {
    // The lookup comes before Write because the subject takes its name and path from the listed
    // entry, not from the argument. An unknown path therefore throws before this Write is reached.
    auto& apps = Applications();
    const auto key = state_->ProgramKey(process_image_file_name);
    const PlannedApplication* it = apps.Find(key);
    if (!it) {
      throw Failure(error::kNotFound, "not found: the authorized application \"" +
                                          process_image_file_name +
                                          "\" is not in the firewall's list");
    }
    state_->Write(ProgramSubject(*it), [&] {
      state_->MayChangeFirewall();
      // Erases by key, not through `it`, so every entry under that key goes.
      apps.EraseAll(key);
    });
  }
};

// The list of open ports, built like that of the applications but keyed by number and protocol: 53
// with protocol 6 and 53 with protocol 17 are two entries.
class RecordedPorts final : public FwOpenPorts, OverProfile {
 public:
  using OverProfile::OverProfile;

  std::unique_ptr<Enumerator<FwOpenPort>> Enumerate() override {
    return EnumerateRecorded<FwOpenPort, RecordedPort>(state_, real_, Ports().Values());
  }

  void Add(const FwOpenPort& port) override {
    PlannedPort value{port.Name(),      port.Port(),   port.Protocol(),
                      port.IpVersion(), port.Scope(),  port.RemoteAddresses(),
                      port.Enabled(),   port.BuiltIn()};
    state_->Write(PortSubject(value.name, std::to_string(value.port), value.protocol), [&] {
      // Checked inside Write, so a number that is refused is met under this port's subject and
      // before the list is searched.
      RequireOpenPortNumber(value.name, value.port);
      auto& ports = Ports();
      PlannedPort* at = ports.Find(RecordingState::KeyOf(value));
      Put(*state_, ports, at, std::move(value));
    });
  }

  void Remove(const std::string& port, std::int16_t protocol) override {
    // The text is converted in a Write of its own, with an empty name, since no entry can be
    // looked up until the number is known. The number it returns makes the key below.
    const auto number =
        state_->Write(PortSubject("", port, protocol), [&] { return PortToRemove(port); });
    auto& ports = Ports();
    const RecordingState::PortKey key{number, protocol};
    const PlannedPort* it = ports.Find(key);
    if (!it) {
      throw Failure(error::kNotFound, "not found: the open port " +
                                          OpenPortIdentity(number, protocol) +
                                          " is not in the firewall's list");
    }
    // A second Write, now with the name of the entry found. The subject copies that name, so it
    // stays valid once the entry is erased.
    state_->Write(PortSubject(it->name, port, protocol), [&] {
      state_->MayChangeFirewall();
      ports.EraseAll(key);
    });
  }
};

// The profile's two switches and the way to its three lists. Each list recorder is made on demand
// and holds nothing but the shared state and real profile, so asking twice gives two views of the
// same data.
class RecordedProfile final : public FwProfile, OverProfile {
 public:
  using OverProfile::OverProfile;
  bool FirewallEnabled() const override { return View().firewall_enabled; }
  void SetFirewallEnabled(bool enabled) override {
    Set(enabled ? "switching the firewall on" : "switching the firewall off",
        &FirewallView::firewall_enabled, enabled);
  }
  bool ExceptionsNotAllowed() const override { return View().exceptions_not_allowed; }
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
  // Serves both switches: `member` selects the flag of the view to compare and set, and `what`
  // words the subject. Setting a flag to the value it has returns before any privilege is asked
  // for.
  void Set(const std::string& what, bool FirewallView::*member, bool value) {
    state_->Write(SettingSubject(PlanSubject::Kind::kFirewall, what), [&] {
      FirewallView& view = View();
      if (view.*member == value) return;
      state_->MayChangeFirewall();
      view.*member = value;
    });
  }
};

class RecordedPolicy final : public FwPolicy {
 public:
  RecordedPolicy(std::shared_ptr<RecordingState> state, std::unique_ptr<FwPolicy> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  std::unique_ptr<FwProfile> CurrentProfile() override {
    // The real profile is turned into a shared pointer here, because the profile recorder, its
    // lists and their entries all hold on to it.
    return RecordOver<RecordedProfile>(state_, std::shared_ptr<FwProfile>(real_->CurrentProfile()));
  }

 private:
  std::shared_ptr<RecordingState> state_;
  std::unique_ptr<FwPolicy> real_;
};

class RecordedManager final : public FwMgr {
 public:
  RecordedManager(std::shared_ptr<RecordingState> state, std::unique_ptr<FwMgr> real)
      : state_(std::move(state)), real_(std::move(real)) {}
  std::unique_ptr<FwPolicy> LocalPolicy() override {
    return RecordOver<RecordedPolicy>(state_, real_->LocalPolicy());
  }

 private:
  std::shared_ptr<RecordingState> state_;
  std::unique_ptr<FwMgr> real_;
};

// The entry point: managers are wrapped in recorders, while new applications and ports come
// straight from the real factory and are copied when a list's Add receives them.
class RecordingFirewall final : public FirewallFactory {
 public:
  explicit RecordingFirewall(std::shared_ptr<RecordingState> state) : state_(std::move(state)) {}
  std::unique_ptr<FwMgr> CreateManager() override {
    return RecordOver<RecordedManager>(state_, state_->firewall.CreateManager());
  }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override {
    return state_->firewall.CreateApplication();
  }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override {
    return state_->firewall.CreateOpenPort();
  }
  // The real firewall was opened to be read, so the probe says what a change would meet.
  void CheckMayChange() override {
    // Runs the privilege check alone, under a subject of its own; the view is not altered.
    state_->Write(SettingSubject(PlanSubject::Kind::kFirewall, "changing the host firewall"),
                  [&] { state_->MayChangeFirewall(); });
  }

 private:
  std::shared_ptr<RecordingState> state_;
};

}  // namespace

std::unique_ptr<FirewallFactory> RecordFirewall(std::shared_ptr<RecordingState> state) {
  return std::make_unique<RecordingFirewall>(std::move(state));
}

}  // namespace portwright
