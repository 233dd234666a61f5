/*
 * Implements the firewall object model on Linux as thin objects over one shared Backend. A factory
 * makes managers; a manager leads to the policy, its profile and the collections, which read the
 * policy through Backend::Read and hand out entries holding copies of the records. Setters, Add
 * and Remove check their input first, then pass Backend::Change a closure that edits the policy.
 * Backend may keep that closure and run it again later in the same call, so these closures capture
 * values and never the object that made them. A manager's lifetime marks one call, which is what
 * lets Backend group commits.
 */
#include "firewall/linux/firewall_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "core/failure.h"
#include "firewall/entry_rules.h"
#include "firewall/linux/firewall_backend.h"
#include "firewall/linux/firewall_linux_options.h"
#include "firewall/linux/nft_apply.h"
#include "firewall/linux/policy_store.h"

namespace portwright {
namespace {

using fw::ApplicationRecord;
using fw::Backend;
using fw::PolicyEditor;
using fw::PortRecord;

void CheckText(const std::string& text, const char* what) {
  // The store keeps texts in XML attributes, which end at a NUL character.
  if (text.find('\0') != std::string::npos) {
    throw Failure(error::kInvalidArgument,
                  std::string("the ") + what + " contains a NUL character, which cannot be stored");
  }
}

void CheckScope(std::int32_t scope) {
  // Add runs this too, because the entry it is given may be any implementation of the interface
  // and need not have passed through SetScope.
  if (scope != kScopeAll && scope != kScopeLocalSubnet) {
    throw Failure(error::kInvalidArgument,
                  "scope " + std::to_string(scope) +
                      " is not supported: use 0 (any address) or 1 (local subnet)");
  }
}

// The scope that RemoteAddresses stand for; only the two that Scope can write are supported.
std::int16_t ScopeOfSupportedAddresses(const std::string& addresses) {
  // The text is first turned into a scope number and then held to the same two values as
  // CheckScope, so both ways of setting the scope accept the same settings.
  const auto scope = ScopeOfRemoteAddresses(addresses);
  if (scope != kScopeAll && scope != kScopeLocalSubnet) {
    throw Failure(error::kInvalidArgument,
                  "remote addresses \"" + addresses +
                      "\" are not supported: use \"*\" (any address) or \"LocalSubnet\"");
  }
  return scope;
}

void CheckProtocol(std::int32_t protocol) {
  if (protocol != kProtocolTcp && protocol != kProtocolUdp) {
    throw Failure(error::kInvalidArgument, "protocol " + std::to_string(protocol) +
                                               " is not supported: use 6 (TCP) or 17 (UDP)");
  }
}

void CheckProgramPath(const std::string& path) {
  CheckText(path, "program path");
  // The empty test must come first, since front() on an empty string is undefined.
  // "/usr/sbin/sshd" passes and "sshd" is refused; whether the file exists is not looked at.
  if (path.empty() || path.front() != '/') {
    throw Failure(error::kInvalidArgument,
                  "the program path \"" + path + "\" is not a full path beginning with /");
  }
}

// A view of one stored service. Unlike StoredEntry it has no form without a backend: SetEnabled
// uses backend_ unchecked, so it must not be null.
class ServiceEntry final : public FwService {
 public:
  ServiceEntry(std::shared_ptr<Backend> backend, fw::ServiceRecord record)
      : backend_(std::move(backend)), record_(record) {}
  std::int32_t Type() const override { return record_.type; }
  bool Enabled() const override { return record_.enabled; }
  void SetEnabled(bool enabled) override {
    // Copied to a local so that the closure does not capture `this`: a replay may come after this
    // entry has been destroyed.
    const auto type = record_.type;
    backend_->Change(
        std::string(enabled ? "enabling" : "disabling") + " service " + std::to_string(type),
        [type, enabled](PolicyEditor& policy) {
          // Throwing from inside the closure makes Backend undo the edit and drop the change, so a
          // service missing from the store leaves nothing pending.
          if (!policy.SetServiceEnabled(type, enabled)) {
            throw Failure(error::kNotFound,
                          "service " + std::to_string(type) + " is not in the store");
          }
        });
    // Reached only when Change did not throw. Within a call the change may still be waiting for
    // its commit, so this copy can be ahead of what the host holds.
    record_.enabled = enabled;
  }

 private:
  std::shared_ptr<Backend> backend_;
  fw::ServiceRecord record_;
};

// The members that application and port entries share. An entry is a value object when new and
// a view of the store when enumerated; its setters then change the stored entry through Store.
template <class Interface, class Record>
class StoredEntry : public Interface {
 public:
  // A null `backend` makes a new value object whose setters touch only record_; with a backend the
  // same setters write through to the store.
  StoredEntry(std::shared_ptr<Backend> backend, Record record)
      : backend_(std::move(backend)), record_(std::move(record)) {}

  std::string Name() const override { return record_.name; }
  void SetName(const std::string& name) override {
    CheckText(name, "name");
    Update("renaming", [&](Record& r) { r.name = name; });
  }
  std::int32_t IpVersion() const override { return record_.ip_version; }
  std::int32_t Scope() const override { return record_.scope; }
  // Scope and RemoteAddresses are one setting: writing either changes what the other reads.
  void SetScope(std::int16_t scope) override {
    CheckScope(scope);
    Update("changing the scope of", [&](Record& r) {
      r.scope = scope;
      r.remote_addresses = RemoteAddressesOfScope(scope);
    });
  }
  std::string RemoteAddresses() const override { return record_.remote_addresses; }
  void SetRemoteAddresses(const std::string& addresses) override {
    // Checked before Update, so a refused text changes neither the store nor this entry. What is
    // kept is the text RemoteAddressesOfScope gives for the scope, not the caller's own spelling.
    const auto scope = ScopeOfSupportedAddresses(addresses);
    Update("changing the remote addresses of", [&](Record& r) {
      r.scope = scope;
      r.remote_addresses = RemoteAddressesOfScope(scope);
    });
  }
  bool Enabled() const override { return record_.enabled; }
  void SetEnabled(bool enabled) override {
    Update(enabled ? "enabling" : "disabling", [&](Record& r) { r.enabled = enabled; });
  }

 protected:
  // Puts `next` where the stored entry that this one views stands.
  virtual void Store(Backend& backend, const std::string& verb, const Record& next) = 0;

  // Edits a copy, stores it, and only then takes it over, so a failure in Store leaves the entry
  // as it was. Store relies on record_ still holding the old values, as they are the key of the
  // stored entry: moving port 80 to 8080 looks up 80 and writes 8080, and the next setter looks up
  // 8080. `change` runs once, here, which is why the setters may capture by reference in it.
  void Update(const std::string& verb, const std::function<void(Record&)>& change) {
    Record next = record_;
    change(next);
    // A new entry has nothing stored to replace; it reaches the store only when it is passed to a
    // collection's Add.
    if (backend_) Store(*backend_, verb, next);
    record_ = std::move(next);
  }

  std::shared_ptr<Backend> backend_;
  Record record_;
};

class ApplicationEntry final : public StoredEntry<FwAuthorizedApplication, ApplicationRecord> {
 public:
  using StoredEntry::StoredEntry;

  std::string ProcessImageFileName() const override { return record_.path; }
  void SetProcessImageFileName(const std::string& path) override {
    CheckProgramPath(path);
    Update("changing the program path of", [&](ApplicationRecord& r) { r.path = path; });
  }

 private:
  void Store(Backend& backend, const std::string& verb, const ApplicationRecord& next) override {
    // Taken from the old path, before Update replaces record_, and worked out once so that a
    // replay looks for the same program. SetProcessImageFileName depends on this, since `next`
    // already carries the new path.
    const auto identity = fw::ProgramIdentity(record_.path);
    backend.Change(verb + " the authorized application " + record_.path,
                   [identity, next, path = record_.path](PolicyEditor& policy) {
                     // A new path may name a program that has an entry: the changed one wins.
                     if (!policy.PutApplication(identity, next, false)) {
                       // The final false asks for a replacement only: an entry that was removed
                       // since it was enumerated is reported and not added back.
                       throw Failure(error::kNotFound,
                                     "the authorized application \"" + path +
                                         "\" is no longer in the firewall's list");
                     }
                   });
  }
};

class PortEntry final : public StoredEntry<FwOpenPort, PortRecord> {
 public:
  using StoredEntry::StoredEntry;

  std::int32_t Port() const override { return record_.port; }
  void SetPort(const std::string& port) override {
    // Converted before Update, so a text that PortToSet rejects by throwing leaves the entry and
    // the store unchanged.
    const auto number = PortToSet(port);
    Update("changing the port number of", [&](PortRecord& r) { r.port = number; });
  }
  std::int32_t Protocol() const override { return record_.protocol; }
  void SetProtocol(std::int16_t protocol) override {
    CheckProtocol(protocol);
    Update("changing the protocol of", [&](PortRecord& r) { r.protocol = protocol; });
  }
  bool BuiltIn() const override { return record_.built_in; }

 private:
  void Store(Backend& backend, const std::string& verb, const PortRecord& next) override {
    // Port and protocol together are the key, and either may be what is changing. Setting protocol
    // 17 on port 53 with protocol 6 looks up 53 with 6, while `next` already holds 53 with 17.
    const auto old_port = record_.port, old_protocol = record_.protocol;
    backend.Change(verb + " the open port " + OpenPortIdentity(old_port, old_protocol),
                   [old_port, old_protocol, next](PolicyEditor& policy) {
                     // As for applications, false means that a missing entry is a failure; it is
                     // not created again under its old or new number.
                     if (!policy.PutPort(old_port, old_protocol, next, false)) {
                       throw Failure(error::kNotFound,
                                     "the open port " + OpenPortIdentity(old_port, old_protocol) +
                                         " is no longer in the firewall's list");
                     }
                   });
  }
};

// Hands out an entry of `Stored` kind over the backend for each record.
template <class Entry, class Stored, class Record>
std::unique_ptr<Enumerator<Entry>> EnumerateStored(const std::shared_ptr<Backend>& backend,
                                                   std::vector<Record> records) {
  // The records are a snapshot from the moment of Enumerate: later changes to the policy do not
  // alter what is handed out. The closure holds the backend by shared_ptr, so the enumerator and
  // its entries can outlive the collection that made them.
  return EnumerateValues<Entry>(std::move(records), [backend](const Record& r) {
    return std::unique_ptr<Entry>(std::make_unique<Stored>(backend, r));
  });
}

// The fields that every entry to be added shares, as the given entry holds them.
template <class Record, class Entry>
Record SharedFields(const Entry& entry) {
  // Read through the interface's getters, so any implementation will do. IpVersion, and BuiltIn
  // for ports, are not copied; the new record keeps its own defaults for them. The caller fills in
  // the path, or the port and protocol, that identify the entry.
  Record record;
  record.name = entry.Name();
  record.scope = entry.Scope();
  record.remote_addresses = entry.RemoteAddresses();
  record.enabled = entry.Enabled();
  return record;
}

class Services final : public FwServices {
 public:
  explicit Services(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
  std::unique_ptr<Enumerator<FwService>> Enumerate() override {
    // Services can only be enumerated and switched; this collection has no way to add or remove
    // one.
    return EnumerateStored<FwService, ServiceEntry>(backend_, backend_->Read().services);
  }

 private:
  std::shared_ptr<Backend> backend_;
};

class Applications final : public FwAuthorizedApplications {
 public:
  explicit Applications(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  std::unique_ptr<Enumerator<FwAuthorizedApplication>> Enumerate() override {
    return EnumerateStored<FwAuthorizedApplication, ApplicationEntry>(
        backend_, backend_->Read().applications);
  }

  // Copies the given entry's fields into a record, checks them all, and only then calls Change.
  // The entry passed in stays a separate object: setting its fields afterwards does not alter the
  // stored one.
  void Add(const FwAuthorizedApplication& application) override {
    auto record = SharedFields<ApplicationRecord>(application);
    record.path = application.ProcessImageFileName();
    CheckText(record.name, "name");
    RequireProgramPath(record.name, record.path);
    CheckProgramPath(record.path);
    CheckScope(record.scope);
    // Called only for its check; the scope it returns is not used.
    ScopeOfSupportedAddresses(record.remote_addresses);
    // The scope decides what is stored. An entry whose two getters disagree, say scope 1 with
    // addresses "*", is stored with the addresses of scope 1, so the two settings agree in the
    // store.
    record.remote_addresses = RemoteAddressesOfScope(record.scope);
    const auto identity = fw::ProgramIdentity(record.path);
    backend_->Change("adding the authorized application " + record.path,
                     [identity, record](PolicyEditor& policy) {
                       // With true an entry that is not there yet is no failure, so the result
                       // needs no check, unlike in ApplicationEntry::Store.
                       policy.PutApplication(identity, record, true);
                     });
  }

  void Remove(const std::string& process_image_file_name) override {
    // Matching goes by program identity and not by the raw text. The path as given is kept for the
    // messages.
    const auto identity = fw::ProgramIdentity(process_image_file_name);
    backend_->Change("removing the authorized application " + process_image_file_name,
                     [identity, process_image_file_name](PolicyEditor& policy) {
                       // A count of zero becomes a failure, so removing an absent entry is
                       // reported to the caller and leaves no pending change behind.
                       if (policy.RemoveApplication(identity) == 0) {
                         throw Failure(error::kNotFound,
                                       "not found: the authorized application \"" +
                                           process_image_file_name +
                                           "\" is not in the firewall's list");
                       }
                     });
  }

 private:
  std::shared_ptr<Backend> backend_;
};

class OpenPorts final : public FwOpenPorts {
 public:
  explicit OpenPorts(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  std::unique_ptr<Enumerator<FwOpenPort>> Enumerate() override {
    return EnumerateStored<FwOpenPort, PortEntry>(backend_, backend_->Read().ports);
  }

  void Add(const FwOpenPort& port) override {
    auto record = SharedFields<PortRecord>(port);
    // Port and protocol come from the getters as they stand and are checked below, because a newly
    // created entry may never have had them set.
    record.port = port.Port();
    record.protocol = port.Protocol();
    CheckText(record.name, "name");
    RequireOpenPortNumber(record.name, record.port);
    CheckProtocol(record.protocol);
    CheckScope(record.scope);
    ScopeOfSupportedAddresses(record.remote_addresses);
    record.remote_addresses = RemoteAddressesOfScope(record.scope);
    backend_->Change("adding the open port " + OpenPortIdentity(record.port, record.protocol),
                     [record](PolicyEditor& policy) {
                       // The key is the record's own port and protocol, since nothing is being
                       // renamed, and true permits an entry that does not exist yet.
                       policy.PutPort(record.port, record.protocol, record, true);
                     });
  }

  void Remove(const std::string& port, std::int16_t protocol) override {
    const auto number = PortToRemove(port);
    CheckProtocol(protocol);
    // Built once and copied into the closure, so the name of the change and a later "not found"
    // speak of the same port, even on a replay.
    const auto identity = OpenPortIdentity(number, protocol);
    backend_->Change("removing the open port " + identity,
                     [number, protocol, identity](PolicyEditor& policy) {
                       if (policy.RemovePort(number, protocol) == 0) {
                         throw Failure(error::kNotFound, "not found: the open port " + identity +
                                                             " is not in the firewall's list");
                       }
                     });
  }

 private:
  std::shared_ptr<Backend> backend_;
};

// Keeps no copy of the policy, unlike the entries: each getter asks the backend again and so sees
// changes made earlier in the same call.
class Profile final : public FwProfile {
 public:
  explicit Profile(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
  bool FirewallEnabled() const override {
    // The optional has a value only when another firewall decides. That answer then wins over the
    // stored flag, even when it is false.
    if (const auto filtering = backend_->HostFiltering()) return *filtering;
    return backend_->Read().firewall_enabled;
  }
  void SetFirewallEnabled(bool enabled) override {
    const std::string what = enabled ? "switching the firewall on" : "switching the firewall off";
    // Only a request that contradicts the other firewall is refused. If it filters, switching on
    // goes ahead and is recorded in the store, while switching off fails; with no other firewall
    // both go ahead.
    if (const auto filtering = backend_->HostFiltering(); filtering && *filtering != enabled) {
      throw Failure(error::kNotImplemented, what +
                                                " is not supported here: another firewall "
                                                "decides whether this host filters incoming "
                                                "traffic (Portwright's entries are its " +
                                                backend_->ProjectionName() +
                                                "), and only its administrator switches it");
    }
    backend_->Change(what, [enabled](PolicyEditor& policy) { policy.SetFirewallEnabled(enabled); });
  }
  bool ExceptionsNotAllowed() const override { return backend_->Read().exceptions_not_allowed; }
  void SetExceptionsNotAllowed(bool not_allowed) override {
    // Tests whether the optional holds a value, not what the value is: another firewall that is
    // currently not filtering also causes the refusal. Allowing exceptions is let through, so a
    // stored ban can still be lifted.
    if (not_allowed && backend_->HostFiltering()) {
      throw Failure(error::kNotImplemented,
                    "disallowing exceptions is not supported here: another firewall filters "
                    "this host (Portwright's entries are its " +
                        backend_->ProjectionName() +
                        ") and it has no switch that closes every exception");
    }
    backend_->Change(
        not_allowed ? "disallowing exceptions" : "allowing exceptions",
        [not_allowed](PolicyEditor& policy) { policy.SetExceptionsNotAllowed(not_allowed); });
  }
  std::unique_ptr<FwServices> Services() override {
    // The word `class` is needed: inside Profile the plain name Services finds this member
    // function, which hides the collection type.
    return std::make_unique<class Services>(backend_);
  }
  std::unique_ptr<FwAuthorizedApplications> AuthorizedApplications() override {
    return std::make_unique<Applications>(backend_);
  }
  std::unique_ptr<FwOpenPorts> GloballyOpenPorts() override {
    return std::make_unique<OpenPorts>(backend_);
  }

 private:
  std::shared_ptr<Backend> backend_;
};

class LocalPolicyImpl final : public FwPolicy {
 public:
  explicit LocalPolicyImpl(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
  std::unique_ptr<FwProfile> CurrentProfile() override {
    return std::make_unique<Profile>(backend_);
  }

 private:
  std::shared_ptr<Backend> backend_;
};

// Lives for one operation call: every operation makes its own manager and holds it to its end.
// Its end commits the call's changes not yet committed and releases the store's lock.
class Manager final : public FwMgr {
 public:
  explicit Manager(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {
    // Pairs with EndCall in the destructor. Objects obtained from this manager share the backend
    // and keep working after it is gone, but with no call open each change then locks the store
    // and commits by itself.
    backend_->BeginCall();
  }
  // EndCall does not throw, so a failure of the last grouped commit cannot reach the caller as an
  // exception; Backend passes it to the notices or to standard error.
  ~Manager() override { backend_->EndCall(); }
  // A copy would run EndCall without a BeginCall of its own and could end the call while the first
  // manager is still in use.
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  std::unique_ptr<FwPolicy> LocalPolicy() override {
    return std::make_unique<LocalPolicyImpl>(backend_);
  }

 private:
  std::shared_ptr<Backend> backend_;
};

// All managers made here share one backend, and with it the call depth, the store text last
// written and the notices already given.
class LinuxFirewall final : public FirewallFactory {
 public:
  LinuxFirewall(std::shared_ptr<Backend> backend, std::filesystem::path store_path, bool read_only)
      : backend_(std::move(backend)), store_path_(std::move(store_path)), read_only_(read_only) {}

  // Creating a manager changes nothing: a query reads the store and no more. Programs that
  // started listening since the last change get their ports at the next change.
  std::unique_ptr<FwMgr> CreateManager() override { return std::make_unique<Manager>(backend_); }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override {
    // The null backend makes this a free-standing value: its setters still check their input but
    // need no lock, privilege or store.
    return std::make_unique<ApplicationEntry>(nullptr, ApplicationRecord{});
  }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override {
    return std::make_unique<PortEntry>(nullptr, PortRecord{});
  }
  void CheckMayChange() override {
    // Comes first so that a read-only opening is named as the reason, whatever privileges the
    // process has. Backend::Change refuses on its own as well, so this check only gives the answer
    // earlier.
    if (read_only_) {
      throw Failure(error::kAccessDenied,
                    "access denied: changing the firewall, which was opened only to be read");
    }
    CheckLinuxFirewallChange(store_path_);
  }

 private:
  std::shared_ptr<Backend> backend_;
  std::filesystem::path store_path_;
  bool read_only_;
};

std::shared_ptr<Backend> MakeBackend(LinuxFirewallOptions options) {
  auto projection = std::move(options.projection);
  // A projection supplied in the options is used as it is, and `applier` is then ignored.
  // Otherwise the nftables one is built, with the given applier or the default.
  if (!projection) {
    projection = fw::CreateNftablesProjection(
        options.applier ? options.applier : fw::CreateNftablesApplier(),
        fw::PolicyStore(options.store_path).RulesetPath());
  }
  // The store path is moved from only here, because the default projection above still needs it to
  // work out its ruleset path.
  return std::make_shared<Backend>(std::move(options.store_path), std::move(projection),
                                   options.read_only, options.notices, options.commit_interval,
                                   options.commit_at_once);
}

}  // namespace

std::unique_ptr<FirewallFactory> CreateLinuxFirewall(LinuxFirewallOptions options) {
  // Both values are taken out before `options` is moved. Reading them inside the call below would
  // depend on the order in which arguments are evaluated, and the path could already be empty.
  auto store_path = options.store_path;
  const bool read_only = options.read_only;
  return std::make_unique<LinuxFirewall>(MakeBackend(std::move(options)), std::move(store_path),
                                         read_only);
}

std::string KeepLinuxFirewall(LinuxFirewallOptions options) {
  // The backend lives for this one statement and no call is begun on it, so Keep takes the store's
  // lock itself and has released it on return. Read-only options make it throw kAccessDenied.
  return MakeBackend(std::move(options))->Keep();
}

std::string KeepLinuxFirewall(const std::filesystem::path& store_path) {
  return KeepLinuxFirewall(LinuxFirewallOptions{.store_path = store_path, .applier = nullptr});
}

std::unique_ptr<FirewallFactory> CreateLinuxFirewall(const std::filesystem::path& store_path) {
  return CreateLinuxFirewall(LinuxFirewallOptions{.store_path = store_path, .applier = nullptr});
}

std::unique_ptr<FirewallFactory> OpenLinuxFirewallReadOnly(
    const std::filesystem::path& store_path) {
  // The flag reaches both the factory, for CheckMayChange, and the backend, for Change.
  return CreateLinuxFirewall(
      LinuxFirewallOptions{.store_path = store_path, .applier = nullptr, .read_only = true});
}

// A check ahead of time that locks and writes nothing, so that a caller can fail before starting
// work. Passing it is no guarantee: the change itself can still fail later.
void CheckLinuxFirewallChange(const std::filesystem::path& store_path) {
  if (!fw::HasNetAdminCapability()) {
    throw Failure(
        error::kAccessDenied,
        "access denied: changing the firewall needs CAP_NET_ADMIN; run Portwright as root");
  }
  // A change makes the store's folder when it is missing, so the nearest folder that exists
  // is the one that must take new files.
  std::filesystem::path folder = store_path.parent_path();
  // The overload taking an error code does not throw; a folder that cannot be looked up counts as
  // missing, and the search moves on to its parent.
  std::error_code ignored;
  // For /a/b/store with only /a present, this goes from /a/b to /a and stops. The last condition
  // ends the loop at the root, which is its own parent.
  while (!folder.empty() && !std::filesystem::exists(folder, ignored) &&
         folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  // A relative path can run out of parents: both "store" and "x/store" with x missing end up
  // empty, which means the current directory.
  if (folder.empty()) folder = ".";
  // Creating a file in a directory takes search permission as well as write permission. AT_EACCESS
  // judges by the effective user and group, which file operations use, where the default would
  // take the real ones.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    // Saved at once, since building the message may call functions that overwrite errno.
    const int err = errno;
    throw Failure(error::kAccessDenied, "access denied: the firewall store's folder " +
                                            folder.string() +
                                            " cannot be written: " + std::strerror(err) +
                                            "; run Portwright as root, with that folder writable");
  }
}

}  // namespace portwright
