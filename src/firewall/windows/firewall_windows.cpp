/*
 * Drives the Windows Firewall through its COM objects behind the program's own firewall
 * interfaces. A WindowsFirewall creates the manager; from there the path runs over policy and
 * profile to the lists of services, applications and ports, whose enumerators wrap each COM entry.
 * Calls on these objects go through Check, which throws a Failure naming the step. A StateWatch
 * pointer travels the same path to the profile, so the firewall learns when exceptions were
 * allowed and when the manager is gone, and can tell the notices whether they take effect. The
 * firewall must outlive objects holding that pointer.
 */
#include "firewall/windows/firewall_windows.h"

// The GUIDs of netfw.h are defined here (selectany); the system's own come from uuid.
#include <initguid.h>
#include <netfw.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "firewall/entry_rules.h"
#include "firewall/windows/com_support.h"

namespace portwright {
namespace {

using com::Bstr;
using com::Ptr;

// What every member of the firewall's objects gives while its service is stopped ("There are
// no more endpoints available from the endpoint mapper"): a number that names no cause.
constexpr HRESULT kServiceStopped = HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED);
constexpr const char* kServiceStoppedReason =
    "the Windows Firewall service (mpssvc) is not running; start it with \"net start mpssvc\" "
    "from an elevated prompt, or in Services";

// What a member gives when the service stops while the program holds its objects ("The RPC
// server is unavailable", 0x800706BA).
constexpr HRESULT kServiceGone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
constexpr const char* kServiceGoneReason =
    "the Windows Firewall service (mpssvc) stopped while Portwright was using it, so what this "
    "step was to do may not be done; start it with \"net start mpssvc\" from an elevated "
    "prompt, or in Services, and run Portwright again";

// com::Check, with a stopped firewall service said in plain words.
HRESULT Check(HRESULT hr, std::string_view what) {
  // Both numbers are compared before com::Check, which would put the system's RPC text in the
  // message. The HRESULT stays the Failure's number, and success codes come back unchanged;
  // ComEnumerator needs that to see S_FALSE.
  if (hr == kServiceStopped) throw com::FailureOf(hr, what, kServiceStoppedReason);
  if (hr == kServiceGone) throw com::FailureOf(hr, what, kServiceGoneReason);
  return com::Check(hr, what);
}

std::string ProtocolName(std::int32_t protocol) {
  if (protocol == NET_FW_IP_PROTOCOL_TCP) return "TCP";
  if (protocol == NET_FW_IP_PROTOCOL_UDP) return "UDP";
  return "protocol " + std::to_string(protocol);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

const char* TrueFalse(bool value) {
  return value ? "true" : "false";
}

// Reads a property through a getter that hands over a BSTR.
template <class Getter>
std::string ReadText(Getter get, const std::string& what) {
  Bstr value;
  Check(get(value.Out()), what);
  return value.Utf8();
}

template <class Getter>
bool ReadBool(Getter get, const std::string& what) {
  VARIANT_BOOL value = VARIANT_FALSE;
  Check(get(&value), what);
  return com::FromVariantBool(value);
}

template <class Value, class Getter>
std::int32_t ReadNumber(Getter get, const std::string& what) {
  Value value{};
  Check(get(&value), what);
  return static_cast<std::int32_t>(value);
}

// Reads an object that `owner` holds; a failure, or no object, is a Failure naming `what`.
template <class T, class Owner>
Ptr<T> ReadObject(Owner* owner, HRESULT (STDMETHODCALLTYPE Owner::*get)(T**),
                  const std::string& what) {
  Ptr<T> object;
  Check((owner->*get)(object.Out()), what);
  return com::Present(std::move(object), what);
}

// Hands out the entries of a COM collection through its _NewEnum (IEnumVARIANT).
template <class Entry, class Interface, class Wrapper>
class ComEnumerator final : public Enumerator<Entry> {
 public:
  ComEnumerator(Ptr<IEnumVARIANT> items, const IID& iid, std::string what)
      : items_(std::move(items)), iid_(iid), what_(std::move(what)) {}

  std::unique_ptr<Entry> Next() override {
    if (ended_) return nullptr;
    // The VARIANT owns the entry's reference and clears it at the end of this call; unknown only
    // borrows the pointer. QueryInterface adds the reference that the wrapper keeps, so the entry
    // outlives the VARIANT.
    com::Variant item;
    ULONG fetched = 0;
    const HRESULT hr = Check(items_->Next(1, item.Out(), &fetched), what_);
    // S_FALSE means fewer items than the one asked for, so the list is at its end. ended_ makes
    // later calls return null without touching items_, which is null from here on.
    if (hr == S_FALSE || fetched == 0) {
      ended_ = true;
      items_.Reset();
      return nullptr;
    }
    IUnknown* unknown = nullptr;
    const VARIANT& value = item.Get();
    // A VARIANT of another type, or one holding a null pointer, leaves unknown null and is refused
    // below: a VT_I4 (3), say, is reported as "a value of variant type 3 instead of an entry".
    if (value.vt == VT_DISPATCH) unknown = value.pdispVal;
    if (value.vt == VT_UNKNOWN) unknown = value.punkVal;
    if (!unknown) {
      throw com::FailureOf(DISP_E_TYPEMISMATCH, what_,
                           "the list handed out a value of variant type " +
                               std::to_string(value.vt) + " instead of an entry");
    }
    Ptr<Interface> entry;
    Check(unknown->QueryInterface(iid_, entry.OutVoid()), what_);
    return std::make_unique<Wrapper>(com::Present(std::move(entry), what_));
  }

 private:
  Ptr<IEnumVARIANT> items_;
  // A reference, not a copy: the IID must outlive the enumerator, as the global IID_ constants
  // passed in this code do.
  const IID& iid_;
  std::string what_;
  bool ended_ = false;
};

// Each call asks the collection for an enumerator of its own. _NewEnum is typed IUnknown, so
// IEnumVARIANT has to be queried for. Wrapper must derive from Entry and be constructible from a
// Ptr<Interface>, because Next returns it as an Entry.
template <class Entry, class Interface, class Wrapper, class Collection>
std::unique_ptr<Enumerator<Entry>> EnumerateList(Collection* list, const IID& iid,
                                                 const std::string& what) {
  Ptr<IUnknown> unknown;
  Check(list->get__NewEnum(unknown.Out()), what);
  unknown = com::Present(std::move(unknown), what);
  Ptr<IEnumVARIANT> items;
  Check(unknown->QueryInterface(IID_IEnumVARIANT, items.OutVoid()), what);
  return std::make_unique<ComEnumerator<Entry, Interface, Wrapper>>(
      com::Present(std::move(items), what), iid, what);
}

class ComService final : public FwService {
 public:
  explicit ComService(Ptr<INetFwService> service) : service_(std::move(service)) {}
  std::int32_t Type() const override {
    // Label is built before the getter runs, so a first read that fails can only say "a firewall
    // service"; after a success type_ lets later messages name the service. That is why a const
    // reader changes it.
    type_ = ReadNumber<NET_FW_SERVICE_TYPE>([&](auto* v) { return service_->get_Type(v); },
                                            "Reading Type of " + Label());
    return *type_;
  }
  bool Enabled() const override {
    return ReadBool([&](auto* v) { return service_->get_Enabled(v); },
                    "Reading Enabled of " + Label());
  }
  void SetEnabled(bool enabled) override {
    Check(service_->put_Enabled(com::ToVariantBool(enabled)),
          std::string(enabled ? "Enabling " : "Disabling ") + Label());
  }

 private:
  // Works from type_ alone: calling Type here would recurse, since Type calls Label for its
  // message.
  std::string Label() const {
    if (!type_) return "a firewall service";
    if (*type_ == NET_FW_SERVICE_UPNP) return "the UPnP framework service exception";
    return "the firewall service of type " + std::to_string(*type_);
  }
  Ptr<INetFwService> service_;
  mutable std::optional<std::int32_t> type_;
};

// The members that authorized application and open port entries share (their COM interfaces
// have the same ones). An entry names itself in failures by Label: what it was last seen to
// hold.
template <class Interface, class Com>
class ComEntry : public Interface {
 public:
  explicit ComEntry(Ptr<Com> com) : com_(std::move(com)) {}
  Com* com() const { return com_.Get(); }
  // Called to prepare the failure text before the COM calls here, so an implementation must work
  // from remembered values: one that called a reader such as Name would recurse, because Name
  // calls Label.
  virtual std::string Label() const = 0;

  std::string Name() const override {
    name_ = ReadText([&](BSTR* v) { return com_->get_Name(v); }, "Reading Name of " + Label());
    return *name_;
  }
  void SetName(const std::string& name) override {
    Check(com_->put_Name(Bstr::FromUtf8(name).Get()), "Setting Name of " + Label());
    // Remembered only after the put succeeded, so that Label does not show a name the entry never
    // took.
    name_ = name;
  }
  std::int32_t IpVersion() const override {
    return ReadNumber<NET_FW_IP_VERSION>([&](auto* v) { return com_->get_IpVersion(v); },
                                         "Reading IpVersion of " + Label());
  }
  std::int32_t Scope() const override {
    return ReadNumber<NET_FW_SCOPE>([&](auto* v) { return com_->get_Scope(v); },
                                    "Reading Scope of " + Label());
  }
  void SetScope(std::int16_t scope) override {
    Check(com_->put_Scope(static_cast<NET_FW_SCOPE>(scope)),
          "Setting Scope of " + Label() + " to " + std::to_string(scope));
  }
  std::string RemoteAddresses() const override {
    return ReadText([&](BSTR* v) { return com_->get_RemoteAddresses(v); },
                    "Reading RemoteAddresses of " + Label());
  }
  void SetRemoteAddresses(const std::string& addresses) override {
    Check(com_->put_RemoteAddresses(Bstr::FromUtf8(addresses).Get()),
          "Setting RemoteAddresses of " + Label() + " to " + Quoted(addresses));
  }
  bool Enabled() const override {
    return ReadBool([&](auto* v) { return com_->get_Enabled(v); }, "Reading Enabled of " + Label());
  }
  void SetEnabled(bool enabled) override {
    Check(com_->put_Enabled(com::ToVariantBool(enabled)),
          std::string("Setting Enabled of ") + Label() + " to " + TrueFalse(enabled));
  }

 protected:
  Ptr<Com> com_;
  mutable std::optional<std::string> name_;
};

// An authorized application entry: one of the profile's list, or a new one.
class ComApplication final : public ComEntry<FwAuthorizedApplication, INetFwAuthorizedApplication> {
 public:
  using ComEntry::ComEntry;

  std::string ProcessImageFileName() const override {
    path_ = ReadText([&](BSTR* v) { return com_->get_ProcessImageFileName(v); },
                     "Reading ProcessImageFileName of " + Label());
    return *path_;
  }
  // On a new entry without a name the label is still general, so a refused path is reported as
  // "Setting ProcessImageFileName of an authorized application to" that path; once one is
  // accepted, later messages carry it.
  void SetProcessImageFileName(const std::string& path) override {
    Check(com_->put_ProcessImageFileName(Bstr::FromUtf8(path).Get()),
          "Setting ProcessImageFileName of " + Label() + " to " + Quoted(path));
    path_ = path;
  }

  // The path comes first because it is the key by which Remove finds an application; the name only
  // helps while no path is known. An empty text counts as unknown, or the message would end in
  // nothing.
  std::string Label() const override {
    if (path_ && !path_->empty()) return "the authorized application " + *path_;
    if (name_ && !name_->empty()) return "the authorized application " + Quoted(*name_);
    return "an authorized application";
  }

 private:
  mutable std::optional<std::string> path_;
};

// A globally open port entry, named in failures by port and protocol once they are known.
class ComOpenPort final : public ComEntry<FwOpenPort, INetFwOpenPort> {
 public:
  using ComEntry::ComEntry;

  std::int32_t Port() const override {
    number_ =
        ReadNumber<LONG>([&](LONG* v) { return com_->get_Port(v); }, "Reading Port of " + Label());
    return *number_;
  }
  void SetPort(const std::string& port) override {
    // The rule that the configuration file's ports follow on every platform, and that plan
    // predicts with; what the firewall itself accepts it decides after that.
    const LONG number = PortToSet(port);
    // PortToSet has run before this COM call, but the message quotes the text as the caller wrote
    // it. number_ changes only after success.
    Check(com_->put_Port(number), "Setting Port of " + Label() + " to " + Quoted(port));
    number_ = number;
  }
  std::int32_t Protocol() const override {
    protocol_ = ReadNumber<NET_FW_IP_PROTOCOL>([&](auto* v) { return com_->get_Protocol(v); },
                                               "Reading Protocol of " + Label());
    return *protocol_;
  }
  void SetProtocol(std::int16_t protocol) override {
    Check(com_->put_Protocol(static_cast<NET_FW_IP_PROTOCOL>(protocol)),
          "Setting Protocol of " + Label() + " to " + std::to_string(protocol));
    protocol_ = protocol;
  }
  bool BuiltIn() const override {
    return ReadBool([&](auto* v) { return com_->get_BuiltIn(v); }, "Reading BuiltIn of " + Label());
  }

  // Port 80 with protocol 6 gives "the open port 80/TCP"; with no protocol read or set yet it is
  // "the open port 80". The name serves only while the number is unknown, and an empty one is
  // passed over.
  std::string Label() const override {
    if (number_) {
      std::string label = "the open port " + std::to_string(*number_);
      if (protocol_) label += "/" + ProtocolName(*protocol_);
      return label;
    }
    if (name_ && !name_->empty()) return "the open port " + Quoted(*name_);
    return "an open port";
  }

 private:
  mutable std::optional<std::int32_t> number_;
  mutable std::optional<std::int32_t> protocol_;
};

// Adds an entry to a list of the profile. Only an entry that this firewall made holds a COM
// object that the list can take.
template <class Ours, class List, class Entry>
void AddOurs(List* list, const Entry& entry, const char* what) {
  // The entry arrives as the general interface type, and com() is reached only through Ours, so
  // the cast also finds out who made it. The what text serves only the refusal; a failed Add names
  // the entry by its label.
  const auto* ours = dynamic_cast<const Ours*>(&entry);
  if (!ours) {
    throw com::FailureOf(E_INVALIDARG, what, "the entry was not made by the Windows firewall");
  }
  Check(list->Add(ours->com()), "Adding " + ours->Label());
}

class ComServices final : public FwServices {
 public:
  explicit ComServices(Ptr<INetFwServices> list) : list_(std::move(list)) {}
  std::unique_ptr<Enumerator<FwService>> Enumerate() override {
    return EnumerateList<FwService, INetFwService, ComService>(list_.Get(), IID_INetFwService,
                                                               "Enumerating the firewall services");
  }

 private:
  Ptr<INetFwServices> list_;
};

class ComApplications final : public FwAuthorizedApplications {
 public:
  explicit ComApplications(Ptr<INetFwAuthorizedApplications> list) : list_(std::move(list)) {}
  std::unique_ptr<Enumerator<FwAuthorizedApplication>> Enumerate() override {
    return EnumerateList<FwAuthorizedApplication, INetFwAuthorizedApplication, ComApplication>(
        list_.Get(), IID_INetFwAuthorizedApplication, "Enumerating the authorized applications");
  }
  void Add(const FwAuthorizedApplication& application) override {
    AddOurs<ComApplication>(list_.Get(), application, "Adding an authorized application");
  }
  void Remove(const std::string& process_image_file_name) override {
    Check(list_->Remove(Bstr::FromUtf8(process_image_file_name).Get()),
          "Removing the authorized application " + process_image_file_name);
  }

 private:
  Ptr<INetFwAuthorizedApplications> list_;
};

class ComOpenPorts final : public FwOpenPorts {
 public:
  explicit ComOpenPorts(Ptr<INetFwOpenPorts> list) : list_(std::move(list)) {}
  std::unique_ptr<Enumerator<FwOpenPort>> Enumerate() override {
    return EnumerateList<FwOpenPort, INetFwOpenPort, ComOpenPort>(
        list_.Get(), IID_INetFwOpenPort, "Enumerating the globally open ports");
  }
  void Add(const FwOpenPort& port) override {
    AddOurs<ComOpenPort>(list_.Get(), port, "Adding an open port");
  }
  void Remove(const std::string& port, std::int16_t protocol) override {
    // The text becomes a number before the list is touched, and the message shows that number in
    // the form ComOpenPort's label uses: 80 with protocol 17 reads "80/UDP".
    const LONG number = PortToRemove(port);
    Check(list_->Remove(number, static_cast<NET_FW_IP_PROTOCOL>(protocol)),
          "Removing the open port " + std::to_string(number) + "/" + ProtocolName(protocol));
  }

 private:
  Ptr<INetFwOpenPorts> list_;
};

// What the profile's objects tell the firewall that made them: exceptions allowed again, and
// that the operation is done with them. Null where nobody listens.
class StateWatch {
 public:
  virtual ~StateWatch() = default;
  virtual void ExceptionsAllowed() = 0;
  // It is noexcept because ComManager's destructor calls it, where an exception would end the
  // program.
  virtual void ManagerReleased() noexcept = 0;
};

class ComProfile final : public FwProfile {
 public:
  ComProfile(Ptr<INetFwProfile> profile, StateWatch* watch)
      : profile_(std::move(profile)), watch_(watch) {}

  bool FirewallEnabled() const override {
    return ReadBool([&](auto* v) { return profile_->get_FirewallEnabled(v); },
                    "Reading FirewallEnabled of the current profile");
  }
  void SetFirewallEnabled(bool enabled) override {
    Check(profile_->put_FirewallEnabled(com::ToVariantBool(enabled)),
          enabled ? "Switching the firewall on" : "Switching the firewall off");
  }
  bool ExceptionsNotAllowed() const override {
    return ReadBool([&](auto* v) { return profile_->get_ExceptionsNotAllowed(v); },
                    "Reading ExceptionsNotAllowed of the current profile");
  }
  void SetExceptionsNotAllowed(bool not_allowed) override {
    Check(profile_->put_ExceptionsNotAllowed(com::ToVariantBool(not_allowed)),
          not_allowed ? "Disallowing exceptions" : "Allowing exceptions");
    // Told only after the put succeeded, and only for a change to allowed; WindowsFirewall uses it
    // at the end to decide whether the state has to be asked for again.
    if (!not_allowed && watch_ != nullptr) watch_->ExceptionsAllowed();
  }
  std::unique_ptr<FwServices> Services() override {
    return std::make_unique<ComServices>(
        Get<INetFwServices>(&INetFwProfile::get_Services, "Services"));
  }
  std::unique_ptr<FwAuthorizedApplications> AuthorizedApplications() override {
    return std::make_unique<ComApplications>(Get<INetFwAuthorizedApplications>(
        &INetFwProfile::get_AuthorizedApplications, "AuthorizedApplications"));
  }
  std::unique_ptr<FwOpenPorts> GloballyOpenPorts() override {
    return std::make_unique<ComOpenPorts>(
        Get<INetFwOpenPorts>(&INetFwProfile::get_GloballyOpenPorts, "GloballyOpenPorts"));
  }

 private:
  template <class T>
  Ptr<T> Get(HRESULT (STDMETHODCALLTYPE INetFwProfile::*get)(T**), const char* member) {
    return ReadObject(profile_.Get(), get,
                      std::string("Reading ") + member + " of the current profile");
  }
  Ptr<INetFwProfile> profile_;
  StateWatch* watch_;
};

class ComPolicy final : public FwPolicy {
 public:
  ComPolicy(Ptr<INetFwPolicy> policy, StateWatch* watch)
      : policy_(std::move(policy)), watch_(watch) {}
  std::unique_ptr<FwProfile> CurrentProfile() override {
    return std::make_unique<ComProfile>(
        ReadObject(policy_.Get(), &INetFwPolicy::get_CurrentProfile,
                   "Reading CurrentProfile of the firewall's local policy"),
        watch_);
  }

 private:
  Ptr<INetFwPolicy> policy_;
  StateWatch* watch_;
};

class ComManager final : public FwMgr {
 public:
  ComManager(Ptr<INetFwMgr> manager, StateWatch* watch)
      : manager_(std::move(manager)), watch_(watch) {}
  // The end of the manager marks the end of the operation. This body runs before manager_ is
  // released, since members are destroyed after it.
  ~ComManager() override {
    if (watch_ != nullptr) watch_->ManagerReleased();
  }
  ComManager(const ComManager&) = delete;
  ComManager& operator=(const ComManager&) = delete;
  std::unique_ptr<FwPolicy> LocalPolicy() override {
    return std::make_unique<ComPolicy>(ReadObject(manager_.Get(), &INetFwMgr::get_LocalPolicy,
                                                  "Reading LocalPolicy of the firewall manager"),
                                       watch_);
  }

 private:
  Ptr<INetFwMgr> manager_;
  StateWatch* watch_;
};

// blocked_ and allowed_ describe the operation of one manager, from CreateManager to its
// destructor; SayState resets them, so managers from one firewall are to follow one another, not
// overlap. last_said_ lives on between them and keeps the same state from being told again.
class WindowsFirewall final : public FirewallFactory, private StateWatch {
 public:
  WindowsFirewall(ComObjectCreator create, ElevationCheck elevated, Notices* notices)
      : create_(std::move(create)), elevated_(std::move(elevated)), notices_(notices) {}

  std::unique_ptr<FwMgr> CreateManager() override {
    // Said before the manager is created, because with the service stopped the creation or the
    // reads after it may throw, and the explanation would then not be given.
    if (notices_ != nullptr) SayState();
    // Without notices there is no watch, and so ManagerReleased can use notices_ without a null
    // check.
    return std::make_unique<ComManager>(
        Make<INetFwMgr>(CLSID_NetFwMgr, IID_INetFwMgr,
                        "Creating the firewall manager (HNetCfg.FwMgr)"),
        notices_ != nullptr ? static_cast<StateWatch*>(this) : nullptr);
  }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override {
    return std::make_unique<ComApplication>(Make<INetFwAuthorizedApplication>(
        CLSID_NetFwAuthorizedApplication, IID_INetFwAuthorizedApplication,
        "Creating an authorized application entry (HNetCfg.FwAuthorizedApplication)"));
  }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override {
    return std::make_unique<ComOpenPort>(
        Make<INetFwOpenPort>(CLSID_NetFwOpenPort, IID_INetFwOpenPort,
                             "Creating an open port entry (HNetCfg.FWOpenPort)"));
  }
  void CheckMayChange() override {
    if (elevated_) CheckWindowsFirewallChange(elevated_);
  }

 private:
  template <class T>
  Ptr<T> Make(REFCLSID clsid, REFIID iid, const char* what) {
    Ptr<T> object;
    Check(create_(clsid, iid, object.OutVoid()), what);
    return com::Present(std::move(object), what);
  }
  // Reads whether local changes take effect; nullopt where HNetCfg.FwPolicy2 (Vista and
  // later) cannot be had or read, or the service is stopped (kServiceStopped in `hr`).
  std::optional<NET_FW_MODIFY_STATE> ModifyState(HRESULT* hr = nullptr) {
    Ptr<INetFwPolicy2> policy;
    // When the object cannot be created, *hr keeps the caller's value; SayState starts with S_OK,
    // so it then says nothing.
    if (FAILED(create_(CLSID_NetFwPolicy2, IID_INetFwPolicy2, policy.OutVoid())) || !policy) {
      return std::nullopt;
    }
    NET_FW_MODIFY_STATE state = NET_FW_MODIFY_STATE_OK;
    const HRESULT read = policy->get_LocalPolicyModifyState(&state);
    // Written on failure as well, as the number is what lets SayState tell a stopped service from
    // a state that cannot be read.
    if (hr != nullptr) *hr = read;
    if (FAILED(read)) return std::nullopt;
    return state;
  }

  // Tells the notices what the firewall's own state means for its exceptions, once for each
  // state met in a row. That the profile blocks all incoming connections waits until the
  // operation is done with the manager: CfgFireWall switches it off on the way.
  void SayState() {
    HRESULT hr = S_OK;
    const std::optional<NET_FW_MODIFY_STATE> state = ModifyState(&hr);
    // Clears what an earlier operation left, including one whose manager could not be created and
    // so never reported its release.
    blocked_ = false;
    allowed_ = false;
    if (hr == kServiceStopped || hr == kServiceGone) {
      Say(-1,
          "the Windows Firewall service (mpssvc) is not running: the firewall's settings can "
          "be neither read nor changed; start it with \"net start mpssvc\" from an elevated "
          "prompt, or in Services");
    } else if (!state) {
      return;
    } else if (*state == NET_FW_MODIFY_STATE_GP_OVERRIDE) {
      Say(*state,
          "the firewall is governed by Group Policy: exceptions added on this PC do not take "
          "effect in the current profile (they are kept, and apply if the policy allows it)");
    } else if (*state == NET_FW_MODIFY_STATE_INBOUND_BLOCKED) {
      // Only noted; ManagerReleased tells it, if the operation has not changed it by then.
      blocked_ = true;
    } else {
      // A good state ends the row. With the sequence overridden, overridden, fine, overridden, the
      // first and the fourth are told: the second equals last_said_, and the third resets it.
      last_said_ = NET_FW_MODIFY_STATE_OK;
    }
  }

  void ExceptionsAllowed() override { allowed_ = true; }

  void ManagerReleased() noexcept override {
    if (!blocked_) return;
    blocked_ = false;
    // Both ModifyState, through create_, and Notice can throw, and this runs in a destructor.
    try {
      // Without a call that allowed exceptions the block is taken as still on and no COM call is
      // made. Otherwise the firewall is asked: a state other than blocked takes the first branch,
      // while no answer falls through to the blocked line, like a state that has not changed.
      const std::optional<NET_FW_MODIFY_STATE> now =
          allowed_ ? ModifyState() : NET_FW_MODIFY_STATE_INBOUND_BLOCKED;
      if (now && *now != NET_FW_MODIFY_STATE_INBOUND_BLOCKED) {
        // Not sent through Say: a switch-off is an event and is told each time, and the reset lets
        // a later block be told anew.
        last_said_ = NET_FW_MODIFY_STATE_OK;
        notices_->Notice(
            "block all incoming was on; switched off: the current firewall profile's "
            "exceptions take effect again (Windows Security, Firewall, \"Blocks all incoming "
            "connections\")");
        return;
      }
      // Here Say drops repeats: two operations in a row that leave the block on give one notice.
      Say(NET_FW_MODIFY_STATE_INBOUND_BLOCKED,
          "the current firewall profile blocks all incoming connections: exceptions do not "
          "take effect while it does (Windows Security, Firewall, \"Blocks all incoming "
          "connections\")");
    } catch (...) {
      // A notice that cannot be told does not fail the operation that is ending.
    }
  }

  void Say(int state, const std::string& line) {
    if (state == last_said_) return;
    // Stored before the notice goes out, so a notice that throws is not tried again while the
    // state stays the same.
    last_said_ = state;
    notices_->Notice(line);
  }

  ComObjectCreator create_;
  ElevationCheck elevated_;
  Notices* notices_;
  int last_said_ = NET_FW_MODIFY_STATE_OK;  // the state last told (-1: the service stopped)
  bool blocked_ = false;  // the manager's operation began with all incoming blocked
  bool allowed_ = false;  // and allowed exceptions since
};

}  // namespace

// The text only informs, so a failed HRESULT at either step gives an empty text instead of a
// Failure; so does an answer with none of the three profile bits set.
std::string ActiveFirewallProfiles(const ComObjectCreator& create) {
  Ptr<INetFwPolicy2> policy;
  if (!create || FAILED(create(CLSID_NetFwPolicy2, IID_INetFwPolicy2, policy.OutVoid())) ||
      !policy) {
    return {};
  }
  LONG types = 0;
  if (FAILED(policy->get_CurrentProfileTypes(&types))) return {};
  std::vector<const char*> names;
  if ((types & NET_FW_PROFILE2_DOMAIN) != 0) names.push_back("domain");
  if ((types & NET_FW_PROFILE2_PRIVATE) != 0) names.push_back("private");
  if ((types & NET_FW_PROFILE2_PUBLIC) != 0) names.push_back("public");
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The word "and" goes before the last name and commas before the ones in between: two names
    // give "domain and public", all three give "domain, private and public".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// nullopt means that the token could not be opened or read, which differs from a plain no:
// CheckWindowsFirewallChange refuses only on a no.
std::optional<bool> ProcessIsElevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  ::CloseHandle(token);
  if (!read) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

void CheckWindowsFirewallChange(const ElevationCheck& elevated) {
  // Without an answer the changes themselves tell.
  const std::optional<bool> answer = elevated ? elevated() : std::nullopt;
  // Only a definite false goes on to the throw; a yes, no answer and an empty check all return
  // here.
  if (answer.value_or(true)) return;
  throw Failure(error::kAccessDenied,
                "access denied: changing the Windows Firewall needs administrator rights, and "
                "this process is not elevated; run Portwright from an elevated command prompt "
                "(Run as administrator)");
}

std::unique_ptr<FirewallFactory> CreateWindowsFirewall(Notices* notices) {
  return CreateWindowsFirewall(
      [](REFCLSID clsid, REFIID iid, void** object) -> HRESULT {
        // COM must be initialised on the thread that creates the object, whichever that is, so
        // this runs before each creation; after the first time on a thread it only checks the
        // stored result. A failure is thrown, not returned as an HRESULT.
        com::EnterApartment();
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
      },
      ProcessIsElevated, notices);
}

std::unique_ptr<FirewallFactory> CreateWindowsFirewall(ComObjectCreator create,
                                                       ElevationCheck elevated, Notices* notices) {
  // create and elevated are moved into the firewall, while notices is only pointed to: it must
  // outlive the firewall, since a manager's destructor may still send a notice.
  return std::make_unique<WindowsFirewall>(std::move(create), std::move(elevated), notices);
}

}  // namespace portwright
