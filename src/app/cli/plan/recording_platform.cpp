/*
 * Reads the real firewall and gateway mappings into the run's shared state and gives callers one
 * front to the recorders built over that state. Each part is read at its first use and kept twice:
 * a before copy that stays as read, and an after copy that the recorders change. The accessors
 * then hand out both for comparison, so they are of use once the operations have run. Program
 * paths are reduced to keys here as well, so that entries can be matched by program.
 */
#include "app/cli/plan/recording_platform.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/cli/plan/file_recorder.h"
#include "app/cli/plan/firewall_recorder.h"
#include "app/cli/plan/gateway_recorder.h"
#include "app/cli/plan/pinhole_recorder.h"
#include "app/cli/plan/record_recorder.h"
#include "app/cli/plan/recording_state.h"
#include "core/failure.h"

namespace portwright {
namespace {

// Turns an empty object into a Failure at the point where it was handed out, so the loops below
// can use the result without testing it.
template <class Object>
auto Require(Object object, const char* what) {
  if (!object) throw Failure(error::kUnspecified, std::string(what) + " returned no object");
  return object;
}

}  // namespace

void RecordingState::MayChangeFirewall() {
  if (probes.firewall_change) probes.firewall_change();
}

FirewallView& RecordingState::Firewall(FwProfile& real) {
  // firewall_after is set last, so a read that throws leaves it empty and the next call reads the
  // whole profile again.
  if (!firewall_after) {
    FirewallView view;
    view.firewall_enabled = real.FirewallEnabled();
    view.exceptions_not_allowed = real.ExceptionsNotAllowed();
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
    // The before copy must be taken while the view still holds its programs and ports; further
    // down they are cleared, because from then on the keyed lists own them.
    firewall_before = view;
    // The key function keeps a pointer to this state, so the state must stay at one address for as
    // long as the list is used.
    applications.emplace(view.applications,
                         [this](const PlannedApplication& a) { return ProgramKey(a.path); });
    // Port and protocol together form the key: port 80 with protocol 6 and port 80 with protocol
    // 17 are two entries.
    ports.emplace(view.ports, &RecordingState::KeyOf);
    view.applications.clear();
    view.ports.clear();
    firewall_after = std::move(view);
  }
  return *firewall_after;
}

std::vector<PlannedMapping>& RecordingState::Mappings(StaticPortMappingCollection& real) {
  if (!mappings_after) {
    std::vector<PlannedMapping> list;
    const auto entries = Require(real.Enumerate(), "Enumerating the mappings");
    while (const auto m = entries->Next()) {
      list.push_back({m->ExternalPort(), m->Protocol(), m->InternalPort(), m->InternalClient(),
                      m->Enabled(), m->Description(), m->ExternalIPAddress()});
      // The first mapping that reports an external address settles it for the run, so the probe
      // need not be asked.
      if (!external_address_ && !list.back().external_ip.empty()) {
        external_address_ = list.back().external_ip;
      }
    }
    mappings_before = list;
    mappings_after = std::move(list);
  }
  return *mappings_after;
}

std::string RecordingState::ExternalAddress() {
  // An empty answer is remembered too, so a probe that returns is asked only once. One that throws
  // leaves nothing stored and is asked again at the next call.
  if (!external_address_) {
    external_address_ = probes.external_address ? probes.external_address() : std::string();
  }
  return *external_address_;
}

std::string RecordingState::ProgramKey(const std::string& path) {
  const auto [known, first] = program_keys_.try_emplace(path);
  // The second value of try_emplace is true only for a path not met before; a known path returns
  // its stored key here.
  if (!first) return known->second;
  if (!file_system_ && !file_system_failed_) {
    try {
      file_system_ = files.Create();
    } catch (const Failure&) {
    }
    // A null result and a Failure count alike: creation is not tried again, and later paths take
    // the lexical form.
    file_system_failed_ = !file_system_;
  }
  std::optional<std::string> key;
  if (file_system_) {
    try {
      if (const auto file = file_system_->GetFile(path)) key = file->Path();
    } catch (const Failure&) {
    }
  }
  // Reached without a key when there is no file system, no such file, or a Failure on the way. The
  // text alone then decides: "a/../b" becomes "b".
  known->second = key ? *key : std::filesystem::path(path).lexically_normal().string();
  return known->second;
}

RecordingPlatform::RecordingPlatform(FirewallFactory& firewall, FileSystemFactory& files,
                                     NatFactory& nat, const DocumentFiles& documents,
                                     GatewayRecord& record, PlanProbes probes)
    : state_(std::make_shared<RecordingState>(firewall, files, nat, documents, record,
                                              std::move(probes))),
      firewall_(RecordFirewall(state_)),
      nat_(RecordGateway(state_)),
      files_(RecordFiles(state_)),
      record_(RecordGatewayRecord(state_)) {}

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
GatewayRecord& RecordingPlatform::record() {
  return *record_;
}
std::unique_ptr<PinholeGateway> RecordingPlatform::pinholes(PinholeGateway& real) {
  return RecordPinholes(state_, real);
}
std::optional<GatewayRecordContent> RecordingPlatform::RecordBefore() const {
  return state_->record_before;
}
std::optional<GatewayRecordContent> RecordingPlatform::RecordAfter() const {
  return state_->record_after;
}
void RecordingPlatform::SetOperation(const std::string& name) {
  state_->operation = name;
  // An empty section clears the line index as well, so the -1 is never stored and a failure of the
  // new operation is not laid to the last line of the one before.
  state_->AtLine({}, -1);
}
LineWatch& RecordingPlatform::lines() {
  return *state_;
}
std::optional<FirewallView> RecordingPlatform::FirewallBefore() const {
  return state_->firewall_before;
}
std::optional<FirewallView> RecordingPlatform::FirewallAfter() const {
  std::optional<FirewallView> view = state_->firewall_after;
  // The stored view has empty program and port lists, so they are filled in from the keyed lists,
  // which are in place whenever firewall_after is. Only the returned copy is changed.
  if (view) {
    view->applications = state_->applications->Values();
    view->ports = state_->ports->Values();
  }
  return view;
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
