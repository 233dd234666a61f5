#pragma once

#include <windows.h>

// Not part of windows.h under WIN32_LEAN_AND_MEAN.
#include <objbase.h>
#include <oleauto.h>

// After windows.h: the GUIDs of netfw.h are defined where they are used (selectany).
#include <initguid.h>
#include <netfw.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The Windows Firewall's COM objects in memory: C++ classes implementing INetFwMgr,
// INetFwPolicy, INetFwProfile, INetFwServices, INetFwService, INetFwAuthorizedApplications,
// INetFwAuthorizedApplication, INetFwOpenPorts, INetFwOpenPort, INetFwPolicy2 and IEnumVARIANT
// over a NetFwState.
//
// Every object is owned by the FakeNetFw that made it and kept until that goes, so that a
// reference count that drops below zero, or a call on an object already released, is seen
// and recorded as a fault instead of touching freed memory.
//
// Every member records itself in calls() as "Kind.member" or "Kind.member(args)" (texts in
// UTF-8, VARIANT_BOOLs as their number) and returns the HRESULT that Fail() plans for it:
//   Create.FwMgr  Create.FwAuthorizedApplication  Create.FwOpenPort  Create.FwPolicy2
//   Policy2.get_LocalPolicyModifyState  Policy2.get_CurrentProfileTypes
//   Mgr.get_LocalPolicy  Policy.get_CurrentProfile
//   Profile.get_/put_FirewallEnabled  Profile.get_/put_ExceptionsNotAllowed
//   Profile.get_Services  Profile.get_AuthorizedApplications  Profile.get_GloballyOpenPorts
//   Services.get__NewEnum  Service.get_Type  Service.get_Enabled  Service.put_Enabled
//   Apps.get__NewEnum  Apps.Add  Apps.Remove  App.get_<property>  App.put_<property>
//   Ports.get__NewEnum  Ports.Add  Ports.Remove  Port.get_<property>  Port.put_<property>
//   Services.Next  Apps.Next  Ports.Next            (IEnumVARIANT::Next of each list)
// Scope and RemoteAddresses of an entry are linked as Microsoft documents them (see PutScope).
// QueryInterface is not recorded; plans for "<Kind>.QueryInterface" make it fail. Members
// that the backend has no business calling return E_NOTIMPL (and are recorded).
namespace portwright::fakes {

struct NetFwApp {
  std::wstring name;
  std::wstring path;  // the entry's identity
  NET_FW_IP_VERSION ip_version = NET_FW_IP_VERSION_ANY;
  NET_FW_SCOPE scope = NET_FW_SCOPE_ALL;
  std::wstring remote_addresses = L"*";
  bool enabled = true;
};

struct NetFwPort {
  std::wstring name;
  LONG port = 0;  // with protocol, the entry's identity
  NET_FW_IP_PROTOCOL protocol = NET_FW_IP_PROTOCOL_TCP;
  NET_FW_IP_VERSION ip_version = NET_FW_IP_VERSION_ANY;
  NET_FW_SCOPE scope = NET_FW_SCOPE_ALL;
  std::wstring remote_addresses = L"*";
  bool enabled = true;
  bool built_in = false;
};

struct NetFwServiceEntry {
  NET_FW_SERVICE_TYPE type = NET_FW_SERVICE_FILE_AND_PRINT;
  bool enabled = false;
};

// The current profile as the fake firewall keeps it.
struct NetFwState {
  // The firewall service (mpssvc) stopped: the objects can still be made and new entries
  // filled, but every member of the manager, the policies, the profile and its lists fails as
  // the system's do then, with EPT_S_NOT_REGISTERED.
  bool service_stopped = false;
  // What INetFwPolicy2 reports: whether local changes take effect (Group Policy may override
  // them), and the active profiles. That the profile blocks every inbound connection
  // (NET_FW_MODIFY_STATE_INBOUND_BLOCKED) follows the profile, as Windows reports it: the
  // firewall on and no exceptions allowed.
  NET_FW_MODIFY_STATE modify_state = NET_FW_MODIFY_STATE_OK;
  LONG current_profile_types = NET_FW_PROFILE2_PRIVATE;
  bool firewall_enabled = false;
  bool exceptions_not_allowed = true;
  std::vector<NetFwServiceEntry> services;
  std::vector<NetFwApp> applications;
  std::vector<NetFwPort> ports;
};

// The HRESULT that Remove gives for an entry that is not there.
inline constexpr HRESULT kNetFwNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// What every member gives while the firewall service is stopped ("There are no more endpoints
// available from the endpoint mapper").
inline constexpr HRESULT kNetFwServiceStopped = HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED);
// What a member gives when the service stops while its objects are held ("The RPC server is
// unavailable").
inline constexpr HRESULT kNetFwServiceGone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

namespace netfw_detail {

inline std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}
// The text of a BSTR by its length prefix, as a COM object reads it.
inline std::wstring Text(BSTR b) {
  return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// A drive and a root ("C:\\..."), a UNC path ("\\\\server\\share\\..."), or a path that begins
// with an environment variable ("%ProgramFiles%\\..."), which the firewall expands.
inline bool FullyQualified(const std::wstring& path) {
  const auto letter = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
  };
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 3 && letter(path[0]) && path[1] == L':' && separator(path[2])) return true;
  if (path.size() >= 3 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 2 && path[0] == L'%';
}

// What every fake object shares with the world that owns it.
class Object {
 public:
  virtual ~Object() = default;
  ULONG refs = 1;
  bool released = false;
  std::string kind;
};

}  // namespace netfw_detail

// Where the fake refuses an application path that is not fully qualified: Microsoft documents
// that ProcessImageFileName "must be a fully qualified path" (it may hold environment
// variables) but not which call refuses one, so tests try both.
enum class RelativePathRefused { kWhenSet, kWhenAdded };

class FakeNetFw {
 public:
  NetFwState state;
  RelativePathRefused relative_path_refused = RelativePathRefused::kWhenSet;
  // What the enumerators put into their VARIANTs: VT_DISPATCH (as the system does),
  // VT_UNKNOWN, or anything else for an item that is no object (an I4 of 42).
  VARTYPE enum_item_type = VT_DISPATCH;
  // Members that succeed but hand back no object (a null out pointer).
  std::vector<std::string> null_results;

  FakeNetFw() = default;
  FakeNetFw(const FakeNetFw&) = delete;
  FakeNetFw& operator=(const FakeNetFw&) = delete;

  // The k-th call of `member` (counting from 1) returns hr; k = 0 means every call.
  void Fail(const std::string& member, HRESULT hr, int k = 0) { plans_[member].push_back({k, hr}); }

  const std::vector<std::string>& calls() const { return calls_; }
  std::vector<std::string> CallsStartingWith(std::initializer_list<std::string> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& call : calls_) {
      for (const std::string& prefix : prefixes) {
        if (call.rfind(prefix, 0) == 0) {
          out.push_back(call);
          break;
        }
      }
    }
    return out;
  }
  // How often `member` was called, failed calls included.
  int CountOf(const std::string& member) const {
    const auto it = counts_.find(member);
    return it == counts_.end() ? 0 : it->second;
  }
  // Forgets the calls and counts; the plans stay.
  void ClearCalls() {
    calls_.clear();
    counts_.clear();
  }

  // Objects made so far, and those of them that are still referenced.
  int Made() const { return static_cast<int>(objects_.size()); }
  int Alive() const {
    int n = 0;
    for (const auto& object : objects_) n += object->released ? 0 : 1;
    return n;
  }
  // The kinds of the objects still referenced, e.g. {"Profile", "Apps"}.
  std::vector<std::string> AliveKinds() const {
    std::vector<std::string> kinds;
    for (const auto& object : objects_) {
      if (!object->released) kinds.push_back(object->kind);
    }
    return kinds;
  }
  // Releases below zero and calls on released objects, e.g. "Port: call after release".
  const std::vector<std::string>& faults() const { return faults_; }

  // CoCreateInstance over this world: CLSID_NetFwMgr, CLSID_NetFwPolicy2,
  // CLSID_NetFwAuthorizedApplication, CLSID_NetFwOpenPort.
  std::function<HRESULT(REFCLSID, REFIID, void**)> Creator();

  // Makes an object that this world owns, with one reference for the caller.
  template <class T, class... Args>
  T* Make(Args&&... args) {
    auto object = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T* raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
  }

  // Records the call and returns what is planned for it (S_OK without a plan).
  HRESULT Enter(netfw_detail::Object& object, const std::string& member,
                const std::string& args = {}, bool record = true) {
    if (object.released) faults_.push_back(object.kind + ": " + member + " after release");
    if (record) calls_.push_back(args.empty() ? member : member + "(" + args + ")");
    const int n = ++counts_[member];
    const auto it = plans_.find(member);
    if (it != plans_.end()) {
      for (const Plan& plan : it->second) {
        if (plan.k == 0 || plan.k == n) return plan.hr;
      }
    }
    if (state.service_stopped && ServedByTheService(object.kind) &&
        member.find(".QueryInterface") == std::string::npos) {
      return kNetFwServiceStopped;
    }
    return S_OK;
  }
  // The objects whose members the firewall service answers: not the creation of objects, nor
  // a new entry that has not been added yet (nor, for simplicity, an entry of a list).
  static bool ServedByTheService(const std::string& kind) {
    return kind != "Create" && kind != "App" && kind != "Port";
  }
  bool NullResult(const std::string& member) const {
    for (const std::string& m : null_results) {
      if (m == member) return true;
    }
    return false;
  }
  void Fault(std::string text) { faults_.push_back(std::move(text)); }

 private:
  struct Plan {
    int k;
    HRESULT hr;
  };
  std::vector<std::unique_ptr<netfw_detail::Object>> objects_;
  std::vector<std::string> calls_;
  std::vector<std::string> faults_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::vector<Plan>> plans_;
};

namespace netfw_detail {

// IUnknown for one interface, counted by the world; IDispatch members when the interface
// has them (the backend binds early and never calls them).
template <class Interface>
class Unknown : public Interface, public Object {
 public:
  Unknown(FakeNetFw& world, const IID& iid, std::string object_kind) : world_(world), iid_(iid) {
    kind = std::move(object_kind);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT planned = world_.Enter(*this, kind + ".QueryInterface", {}, false);
    if (FAILED(planned)) return planned;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_) ||
        (std::is_base_of_v<IDispatch, Interface> && IsEqualIID(iid, IID_IDispatch))) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    if (released) world_.Fault(kind + ": AddRef after release");
    return ++refs;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    if (released || refs == 0) {
      world_.Fault(kind + ": Release after release");
      return 0;
    }
    if (--refs == 0) released = true;
    return refs;
  }

 protected:
  FakeNetFw& world() { return world_; }
  HRESULT Enter(const std::string& member, const std::string& args = {}) {
    return world_.Enter(*this, kind + "." + member, args);
  }
  // Hands a new object to an out parameter, or a null one when the test asks for that.
  template <class T, class U>
  HRESULT HandOut(const std::string& member, T* object, U** out) {
    if (world_.NullResult(kind + "." + member)) {
      object->Release();
      *out = nullptr;
    } else {
      *out = object;
    }
    return S_OK;
  }
  HRESULT Text(const std::string& member, BSTR* out, const std::wstring& value) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter(member);
    if (FAILED(hr)) return hr;
    *out = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Bool(const std::string& member, VARIANT_BOOL* out, bool value) {
    if (!out) return E_POINTER;
    const HRESULT hr = Enter(member);
    if (FAILED(hr)) return hr;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  template <class T, class V>
  HRESULT Number(const std::string& member, T* out, V value) {
    if (!out) return E_POINTER;
    const HRESULT hr = Enter(member);
    if (FAILED(hr)) return hr;
    *out = static_cast<T>(value);
    return S_OK;
  }
  HRESULT PutText(const std::string& member, BSTR value, std::wstring& field) {
    const std::wstring text = netfw_detail::Text(value);
    const HRESULT hr = Enter(member, Utf8(text.data(), text.size()));
    if (SUCCEEDED(hr)) field = text;
    return hr;
  }
  HRESULT PutBool(const std::string& member, VARIANT_BOOL value, bool& field) {
    const HRESULT hr = Enter(member, std::to_string(value));
    if (SUCCEEDED(hr)) field = value != VARIANT_FALSE;
    return hr;
  }
  template <class T, class V>
  HRESULT PutNumber(const std::string& member, V value, T& field) {
    const HRESULT hr = Enter(member, std::to_string(static_cast<long>(value)));
    if (SUCCEEDED(hr)) field = static_cast<T>(value);
    return hr;
  }
  HRESULT NotImplemented(const std::string& member) {
    Enter(member);
    return E_NOTIMPL;
  }
  // Scope and RemoteAddresses are one setting seen two ways, as Microsoft documents them for
  // the legacy entries: Scope may be written only as all or local subnet, which RemoteAddresses
  // then reads as "*" or "LocalSubnet"; a custom scope is made by writing RemoteAddresses.
  HRESULT PutScope(NET_FW_SCOPE value, NET_FW_SCOPE& scope, std::wstring& addresses) {
    const HRESULT hr = Enter("put_Scope", std::to_string(static_cast<long>(value)));
    if (FAILED(hr)) return hr;
    if (value == NET_FW_SCOPE_ALL) {
      addresses = L"*";
    } else if (value == NET_FW_SCOPE_LOCAL_SUBNET) {
      addresses = L"LocalSubnet";
    } else {
      return E_INVALIDARG;
    }
    scope = value;
    return S_OK;
  }
  static bool SameLetters(const std::wstring& text, const std::wstring& lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = text[i] >= L'A' && text[i] <= L'Z'
                            ? static_cast<wchar_t>(text[i] - L'A' + L'a')
                            : text[i];
      if (c != lower[i]) return false;
    }
    return true;
  }
  // Comma-separated tokens: "*" (alone: any address), "LocalSubnet" (any letter case, any
  // number of times), or addresses, subnets and ranges, which make the scope custom.
  HRESULT PutRemoteAddresses(BSTR value, NET_FW_SCOPE& scope, std::wstring& addresses) {
    const std::wstring text = netfw_detail::Text(value);
    const HRESULT hr = Enter("put_RemoteAddresses", Utf8(text.data(), text.size()));
    if (FAILED(hr)) return hr;
    bool any = false, local = false, custom = false;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(L',', start);
      const std::wstring token =
          text.substr(start, comma == std::wstring::npos ? comma : comma - start);
      if (token.empty()) return E_INVALIDARG;
      if (token == L"*") {
        any = true;
      } else if (SameLetters(token, L"localsubnet")) {
        local = true;
      } else {
        custom = true;
      }
      if (comma == std::wstring::npos) break;
      start = comma + 1;
    }
    if (any && (local || custom)) return E_INVALIDARG;  // "*" must be the only token
    scope = any ? NET_FW_SCOPE_ALL : custom ? NET_FW_SCOPE_CUSTOM : NET_FW_SCOPE_LOCAL_SUBNET;
    addresses = scope == NET_FW_SCOPE_LOCAL_SUBNET ? L"LocalSubnet" : text;
    return S_OK;
  }

 private:
  FakeNetFw& world_;
  const IID& iid_;
};

template <class Interface>
class Dispatch : public Unknown<Interface> {
 public:
  using Unknown<Interface>::Unknown;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

// An entry either of a list of the state (by index) or a new one that it owns.
template <class Data>
class Slot {
 public:
  Slot(std::vector<Data>* list, std::size_t index) : list_(list), index_(index) {}
  Slot() = default;
  Data& operator*() { return list_ ? (*list_)[index_] : owned_; }
  Data* operator->() { return &**this; }

 private:
  std::vector<Data>* list_ = nullptr;
  std::size_t index_ = 0;
  Data owned_;
};

// IEnumVARIANT over `count` items; `make(i)` makes the i-th as a new object.
class EnumVariant final : public Unknown<IEnumVARIANT> {
 public:
  EnumVariant(FakeNetFw& world, std::string list, std::size_t count,
              std::function<IDispatch*(std::size_t)> make)
      : Unknown(world, IID_IEnumVARIANT, list + "Enum"),
        list_(std::move(list)),
        count_(count),
        make_(std::move(make)) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG celt, VARIANT* items, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!items || (celt > 1 && !fetched)) return E_POINTER;
    const HRESULT hr = world().Enter(*this, list_ + ".Next");
    if (FAILED(hr)) return hr;
    ULONG n = 0;
    for (; n < celt && next_ < count_; ++n, ++next_) {
      VariantInit(&items[n]);
      IDispatch* entry = make_(next_);
      if (world().enum_item_type == VT_DISPATCH) {
        items[n].vt = VT_DISPATCH;
        items[n].pdispVal = entry;
      } else if (world().enum_item_type == VT_UNKNOWN) {
        items[n].vt = VT_UNKNOWN;
        items[n].punkVal = entry;
      } else {
        entry->Release();
        items[n].vt = VT_I4;
        items[n].lVal = 42;
      }
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return NotImplemented("Skip"); }
  HRESULT STDMETHODCALLTYPE Reset() override { return NotImplemented("Reset"); }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (out) *out = nullptr;
    return NotImplemented("Clone");
  }

 private:
  std::string list_;
  std::size_t count_;
  std::size_t next_ = 0;
  std::function<IDispatch*(std::size_t)> make_;
};

class Service final : public Dispatch<INetFwService> {
 public:
  Service(FakeNetFw& world, std::size_t index)
      : Dispatch(world, IID_INetFwService, "Service"), index_(index) {}
  NetFwServiceEntry& data() { return world().state.services[index_]; }

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_Name");
  }
  HRESULT STDMETHODCALLTYPE get_Type(NET_FW_SERVICE_TYPE* out) override {
    return Number("get_Type", out, data().type);
  }
  HRESULT STDMETHODCALLTYPE get_Customized(VARIANT_BOOL*) override {
    return NotImplemented("get_Customized");
  }
  HRESULT STDMETHODCALLTYPE get_IpVersion(NET_FW_IP_VERSION*) override {
    return NotImplemented("get_IpVersion");
  }
  HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION) override {
    return NotImplemented("put_IpVersion");
  }
  HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE*) override {
    return NotImplemented("get_Scope");
  }
  HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE) override { return NotImplemented("put_Scope"); }
  HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_RemoteAddresses");
  }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR) override {
    return NotImplemented("put_RemoteAddresses");
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
    return Bool("get_Enabled", out, data().enabled);
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override {
    return PutBool("put_Enabled", value, data().enabled);
  }
  HRESULT STDMETHODCALLTYPE get_GloballyOpenPorts(INetFwOpenPorts** out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_GloballyOpenPorts");
  }

 private:
  std::size_t index_;
};

class App final : public Dispatch<INetFwAuthorizedApplication> {
 public:
  App(FakeNetFw& world, Slot<NetFwApp> slot)
      : Dispatch(world, IID_INetFwAuthorizedApplication, "App"), slot_(slot) {}
  NetFwApp& data() { return *slot_; }

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override {
    return Text("get_Name", out, data().name);
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override {
    return PutText("put_Name", v, data().name);
  }
  HRESULT STDMETHODCALLTYPE get_ProcessImageFileName(BSTR* out) override {
    return Text("get_ProcessImageFileName", out, data().path);
  }
  HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR v) override {
    const std::wstring text = netfw_detail::Text(v);
    if (world().relative_path_refused == RelativePathRefused::kWhenSet && !text.empty() &&
        !FullyQualified(text)) {
      const HRESULT hr = Enter("put_ProcessImageFileName", Utf8(text.data(), text.size()));
      return FAILED(hr) ? hr : E_INVALIDARG;
    }
    return PutText("put_ProcessImageFileName", v, data().path);
  }
  HRESULT STDMETHODCALLTYPE get_IpVersion(NET_FW_IP_VERSION* out) override {
    return Number("get_IpVersion", out, data().ip_version);
  }
  HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION v) override {
    return PutNumber("put_IpVersion", v, data().ip_version);
  }
  HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE* out) override {
    return Number("get_Scope", out, data().scope);
  }
  HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE v) override {
    return PutScope(v, data().scope, data().remote_addresses);
  }
  HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* out) override {
    return Text("get_RemoteAddresses", out, data().remote_addresses);
  }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR v) override {
    return PutRemoteAddresses(v, data().scope, data().remote_addresses);
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
    return Bool("get_Enabled", out, data().enabled);
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
    return PutBool("put_Enabled", v, data().enabled);
  }

 private:
  Slot<NetFwApp> slot_;
};

class Port final : public Dispatch<INetFwOpenPort> {
 public:
  Port(FakeNetFw& world, Slot<NetFwPort> slot)
      : Dispatch(world, IID_INetFwOpenPort, "Port"), slot_(slot) {}
  NetFwPort& data() { return *slot_; }

  HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override {
    return Text("get_Name", out, data().name);
  }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override {
    return PutText("put_Name", v, data().name);
  }
  HRESULT STDMETHODCALLTYPE get_IpVersion(NET_FW_IP_VERSION* out) override {
    return Number("get_IpVersion", out, data().ip_version);
  }
  HRESULT STDMETHODCALLTYPE put_IpVersion(NET_FW_IP_VERSION v) override {
    return PutNumber("put_IpVersion", v, data().ip_version);
  }
  HRESULT STDMETHODCALLTYPE get_Protocol(NET_FW_IP_PROTOCOL* out) override {
    return Number("get_Protocol", out, data().protocol);
  }
  HRESULT STDMETHODCALLTYPE put_Protocol(NET_FW_IP_PROTOCOL v) override {
    return PutNumber("put_Protocol", v, data().protocol);
  }
  HRESULT STDMETHODCALLTYPE get_Port(LONG* out) override {
    return Number("get_Port", out, data().port);
  }
  // As the system's entry does, a number that is no port is refused.
  HRESULT STDMETHODCALLTYPE put_Port(LONG v) override {
    const HRESULT hr = Enter("put_Port", std::to_string(v));
    if (FAILED(hr)) return hr;
    if (v < 1 || v > 65535) return E_INVALIDARG;
    data().port = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Scope(NET_FW_SCOPE* out) override {
    return Number("get_Scope", out, data().scope);
  }
  HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE v) override {
    return PutScope(v, data().scope, data().remote_addresses);
  }
  HRESULT STDMETHODCALLTYPE get_RemoteAddresses(BSTR* out) override {
    return Text("get_RemoteAddresses", out, data().remote_addresses);
  }
  HRESULT STDMETHODCALLTYPE put_RemoteAddresses(BSTR v) override {
    return PutRemoteAddresses(v, data().scope, data().remote_addresses);
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
    return Bool("get_Enabled", out, data().enabled);
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
    return PutBool("put_Enabled", v, data().enabled);
  }
  HRESULT STDMETHODCALLTYPE get_BuiltIn(VARIANT_BOOL* out) override {
    return Bool("get_BuiltIn", out, data().built_in);
  }

 private:
  Slot<NetFwPort> slot_;
};

class Services final : public Dispatch<INetFwServices> {
 public:
  explicit Services(FakeNetFw& world) : Dispatch(world, IID_INetFwServices, "Services") {}
  HRESULT STDMETHODCALLTYPE get_Count(LONG*) override { return NotImplemented("get_Count"); }
  HRESULT STDMETHODCALLTYPE Item(NET_FW_SERVICE_TYPE, INetFwService** out) override {
    if (out) *out = nullptr;
    return NotImplemented("Item");
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter("get__NewEnum");
    if (FAILED(hr)) return hr;
    FakeNetFw& w = world();
    return HandOut(
        "get__NewEnum",
        w.Make<EnumVariant>("Services", w.state.services.size(),
                            [&w](std::size_t i) -> IDispatch* { return w.Make<Service>(i); }),
        out);
  }
};

class Apps final : public Dispatch<INetFwAuthorizedApplications> {
 public:
  explicit Apps(FakeNetFw& world) : Dispatch(world, IID_INetFwAuthorizedApplications, "Apps") {}
  HRESULT STDMETHODCALLTYPE get_Count(LONG*) override { return NotImplemented("get_Count"); }
  // Adds a copy of the entry, replacing one with the same path; an entry without a path is
  // refused.
  HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* app) override {
    auto* fake = dynamic_cast<App*>(app);
    const std::wstring name = fake ? fake->data().name : L"?";
    const HRESULT hr = Enter("Add", Utf8(name.data(), name.size()));
    if (FAILED(hr)) return hr;
    if (!fake) return E_INVALIDARG;
    const NetFwApp data = fake->data();
    if (data.path.empty()) return E_INVALIDARG;
    if (world().relative_path_refused == RelativePathRefused::kWhenAdded &&
        !netfw_detail::FullyQualified(data.path)) {
      return E_INVALIDARG;
    }
    for (NetFwApp& existing : world().state.applications) {
      if (existing.path == data.path) {
        existing = data;
        return S_OK;
      }
    }
    world().state.applications.push_back(data);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Remove(BSTR path) override {
    const std::wstring text = netfw_detail::Text(path);
    const HRESULT hr = Enter("Remove", Utf8(text.data(), text.size()));
    if (FAILED(hr)) return hr;
    auto& apps = world().state.applications;
    for (auto it = apps.begin(); it != apps.end(); ++it) {
      if (it->path == text) {
        apps.erase(it);
        return S_OK;
      }
    }
    return kNetFwNotFound;
  }
  HRESULT STDMETHODCALLTYPE Item(BSTR, INetFwAuthorizedApplication** out) override {
    if (out) *out = nullptr;
    return NotImplemented("Item");
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter("get__NewEnum");
    if (FAILED(hr)) return hr;
    FakeNetFw& w = world();
    return HandOut(
        "get__NewEnum",
        w.Make<EnumVariant>("Apps", w.state.applications.size(),
                            [&w](std::size_t i) -> IDispatch* {
                              return w.Make<App>(Slot<NetFwApp>(&w.state.applications, i));
                            }),
        out);
  }
};

class Ports final : public Dispatch<INetFwOpenPorts> {
 public:
  explicit Ports(FakeNetFw& world) : Dispatch(world, IID_INetFwOpenPorts, "Ports") {}
  HRESULT STDMETHODCALLTYPE get_Count(LONG*) override { return NotImplemented("get_Count"); }
  // Adds a copy of the entry, replacing one with the same port and protocol; an entry without
  // a port number, or without a name (which Microsoft documents as required), is refused.
  HRESULT STDMETHODCALLTYPE Add(INetFwOpenPort* port) override {
    auto* fake = dynamic_cast<Port*>(port);
    const std::wstring name = fake ? fake->data().name : L"?";
    const HRESULT hr = Enter("Add", Utf8(name.data(), name.size()));
    if (FAILED(hr)) return hr;
    if (!fake) return E_INVALIDARG;
    const NetFwPort data = fake->data();
    if (data.port == 0 || data.name.empty()) return E_INVALIDARG;
    for (NetFwPort& existing : world().state.ports) {
      if (existing.port == data.port && existing.protocol == data.protocol) {
        existing = data;
        return S_OK;
      }
    }
    world().state.ports.push_back(data);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Remove(LONG port, NET_FW_IP_PROTOCOL protocol) override {
    const HRESULT hr =
        Enter("Remove", std::to_string(port) + "," + std::to_string(static_cast<int>(protocol)));
    if (FAILED(hr)) return hr;
    auto& ports = world().state.ports;
    for (auto it = ports.begin(); it != ports.end(); ++it) {
      if (it->port == port && it->protocol == protocol) {
        ports.erase(it);
        return S_OK;
      }
    }
    return kNetFwNotFound;
  }
  HRESULT STDMETHODCALLTYPE Item(LONG, NET_FW_IP_PROTOCOL, INetFwOpenPort** out) override {
    if (out) *out = nullptr;
    return NotImplemented("Item");
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter("get__NewEnum");
    if (FAILED(hr)) return hr;
    FakeNetFw& w = world();
    return HandOut("get__NewEnum",
                   w.Make<EnumVariant>("Ports", w.state.ports.size(),
                                       [&w](std::size_t i) -> IDispatch* {
                                         return w.Make<Port>(Slot<NetFwPort>(&w.state.ports, i));
                                       }),
                   out);
  }
};

class Profile final : public Dispatch<INetFwProfile> {
 public:
  explicit Profile(FakeNetFw& world) : Dispatch(world, IID_INetFwProfile, "Profile") {}
  HRESULT STDMETHODCALLTYPE get_Type(NET_FW_PROFILE_TYPE*) override {
    return NotImplemented("get_Type");
  }
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(VARIANT_BOOL* out) override {
    return Bool("get_FirewallEnabled", out, world().state.firewall_enabled);
  }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(VARIANT_BOOL v) override {
    return PutBool("put_FirewallEnabled", v, world().state.firewall_enabled);
  }
  HRESULT STDMETHODCALLTYPE get_ExceptionsNotAllowed(VARIANT_BOOL* out) override {
    return Bool("get_ExceptionsNotAllowed", out, world().state.exceptions_not_allowed);
  }
  HRESULT STDMETHODCALLTYPE put_ExceptionsNotAllowed(VARIANT_BOOL v) override {
    return PutBool("put_ExceptionsNotAllowed", v, world().state.exceptions_not_allowed);
  }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(VARIANT_BOOL*) override {
    return NotImplemented("get_NotificationsDisabled");
  }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(VARIANT_BOOL) override {
    return NotImplemented("put_NotificationsDisabled");
  }
  HRESULT STDMETHODCALLTYPE
  get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL*) override {
    return NotImplemented("get_UnicastResponsesToMulticastBroadcastDisabled");
  }
  HRESULT STDMETHODCALLTYPE
  put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL) override {
    return NotImplemented("put_UnicastResponsesToMulticastBroadcastDisabled");
  }
  HRESULT STDMETHODCALLTYPE get_RemoteAdminSettings(INetFwRemoteAdminSettings** out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_RemoteAdminSettings");
  }
  HRESULT STDMETHODCALLTYPE get_IcmpSettings(INetFwIcmpSettings** out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_IcmpSettings");
  }
  HRESULT STDMETHODCALLTYPE get_GloballyOpenPorts(INetFwOpenPorts** out) override {
    return List<Ports>("get_GloballyOpenPorts", out);
  }
  HRESULT STDMETHODCALLTYPE get_Services(INetFwServices** out) override {
    return List<Services>("get_Services", out);
  }
  HRESULT STDMETHODCALLTYPE
  get_AuthorizedApplications(INetFwAuthorizedApplications** out) override {
    return List<Apps>("get_AuthorizedApplications", out);
  }

 private:
  template <class T, class U>
  HRESULT List(const std::string& member, U** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter(member);
    if (FAILED(hr)) return hr;
    return HandOut(member, world().template Make<T>(), out);
  }
};

class Policy final : public Dispatch<INetFwPolicy> {
 public:
  explicit Policy(FakeNetFw& world) : Dispatch(world, IID_INetFwPolicy, "Policy") {}
  HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter("get_CurrentProfile");
    if (FAILED(hr)) return hr;
    return HandOut("get_CurrentProfile", world().Make<Profile>(), out);
  }
  HRESULT STDMETHODCALLTYPE GetProfileByType(NET_FW_PROFILE_TYPE, INetFwProfile** out) override {
    if (out) *out = nullptr;
    return NotImplemented("GetProfileByType");
  }
};

// HNetCfg.FwPolicy2, of which only what tells whether local changes take effect is used.
class Policy2 final : public Dispatch<INetFwPolicy2> {
 public:
  explicit Policy2(FakeNetFw& world) : Dispatch(world, IID_INetFwPolicy2, "Policy2") {}
  HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG* out) override {
    return Number("get_CurrentProfileTypes", out, world().state.current_profile_types);
  }
  HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE* out) override {
    const NetFwState& state = world().state;
    NET_FW_MODIFY_STATE now = state.modify_state;
    if (now != NET_FW_MODIFY_STATE_GP_OVERRIDE) {
      now = state.firewall_enabled && state.exceptions_not_allowed
                ? NET_FW_MODIFY_STATE_INBOUND_BLOCKED
                : NET_FW_MODIFY_STATE_OK;
    }
    return Number("get_LocalPolicyModifyState", out, now);
  }
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
    return NotImplemented("get_FirewallEnabled");
  }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
    return NotImplemented("put_FirewallEnabled");
  }
  HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override {
    return NotImplemented("get_ExcludedInterfaces");
  }
  HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override {
    return NotImplemented("put_ExcludedInterfaces");
  }
  HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2,
                                                       VARIANT_BOOL*) override {
    return NotImplemented("get_BlockAllInboundTraffic");
  }
  HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2,
                                                       VARIANT_BOOL) override {
    return NotImplemented("put_BlockAllInboundTraffic");
  }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2,
                                                      VARIANT_BOOL*) override {
    return NotImplemented("get_NotificationsDisabled");
  }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
    return NotImplemented("put_NotificationsDisabled");
  }
  HRESULT STDMETHODCALLTYPE
  get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
    return NotImplemented("get_UnicastResponsesToMulticastBroadcastDisabled");
  }
  HRESULT STDMETHODCALLTYPE
  put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
    return NotImplemented("put_UnicastResponsesToMulticastBroadcastDisabled");
  }
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_Rules");
  }
  HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction** out) override {
    if (out) *out = nullptr;
    return NotImplemented("get_ServiceRestriction");
  }
  HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override {
    return NotImplemented("EnableRuleGroup");
  }
  HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override {
    return NotImplemented("IsRuleGroupEnabled");
  }
  HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override {
    return NotImplemented("RestoreLocalFirewallDefaults");
  }
  HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2,
                                                     NET_FW_ACTION*) override {
    return NotImplemented("get_DefaultInboundAction");
  }
  HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override {
    return NotImplemented("put_DefaultInboundAction");
  }
  HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2,
                                                      NET_FW_ACTION*) override {
    return NotImplemented("get_DefaultOutboundAction");
  }
  HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2,
                                                      NET_FW_ACTION) override {
    return NotImplemented("put_DefaultOutboundAction");
  }
  HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override {
    return NotImplemented("get_IsRuleGroupCurrentlyEnabled");
  }
};

class Mgr final : public Dispatch<INetFwMgr> {
 public:
  explicit Mgr(FakeNetFw& world) : Dispatch(world, IID_INetFwMgr, "Mgr") {}
  HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Enter("get_LocalPolicy");
    if (FAILED(hr)) return hr;
    return HandOut("get_LocalPolicy", world().Make<Policy>(), out);
  }
  HRESULT STDMETHODCALLTYPE get_CurrentProfileType(NET_FW_PROFILE_TYPE*) override {
    return NotImplemented("get_CurrentProfileType");
  }
  HRESULT STDMETHODCALLTYPE RestoreDefaults() override { return NotImplemented("RestoreDefaults"); }
  HRESULT STDMETHODCALLTYPE IsPortAllowed(BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL,
                                          VARIANT*, VARIANT*) override {
    return NotImplemented("IsPortAllowed");
  }
  HRESULT STDMETHODCALLTYPE IsIcmpTypeAllowed(NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*,
                                              VARIANT*) override {
    return NotImplemented("IsIcmpTypeAllowed");
  }
};

// Stands for the creation call itself, so that creation can be planned to fail.
class Creation final : public Object {};

}  // namespace netfw_detail

inline std::function<HRESULT(REFCLSID, REFIID, void**)> FakeNetFw::Creator() {
  return [this](REFCLSID clsid, REFIID iid, void** out) -> HRESULT {
    if (!out) return E_POINTER;
    *out = nullptr;
    netfw_detail::Creation creation;
    creation.kind = "Create";
    IUnknown* object = nullptr;
    std::string member;
    if (IsEqualCLSID(clsid, CLSID_NetFwMgr)) {
      member = "Create.FwMgr";
    } else if (IsEqualCLSID(clsid, CLSID_NetFwAuthorizedApplication)) {
      member = "Create.FwAuthorizedApplication";
    } else if (IsEqualCLSID(clsid, CLSID_NetFwOpenPort)) {
      member = "Create.FwOpenPort";
    } else if (IsEqualCLSID(clsid, CLSID_NetFwPolicy2)) {
      member = "Create.FwPolicy2";
    } else {
      return REGDB_E_CLASSNOTREG;
    }
    const HRESULT hr = Enter(creation, member);
    if (FAILED(hr)) return hr;
    if (member == "Create.FwMgr") {
      object = static_cast<INetFwMgr*>(Make<netfw_detail::Mgr>());
    } else if (member == "Create.FwPolicy2") {
      object = static_cast<INetFwPolicy2*>(Make<netfw_detail::Policy2>());
    } else if (member == "Create.FwAuthorizedApplication") {
      object = static_cast<INetFwAuthorizedApplication*>(
          Make<netfw_detail::App>(netfw_detail::Slot<NetFwApp>()));
    } else {
      object =
          static_cast<INetFwOpenPort*>(Make<netfw_detail::Port>(netfw_detail::Slot<NetFwPort>()));
    }
    if (NullResult(member)) {
      object->Release();
      return S_OK;
    }
    const HRESULT asked = object->QueryInterface(iid, out);
    object->Release();
    return asked;
  };
}

}  // namespace portwright::fakes
