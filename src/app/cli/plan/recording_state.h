#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli/plan/keyed_list.h"
#include "app/cli/plan/recording_platform.h"
#include "core/failure.h"
#include "gateway/gateway_record.h"

// What the recorders of one run share (recording_platform.h is their front).
namespace portwright {

// The real objects that the recorders read through, what they read, what the recorded writes
// made of it, and the failures they predicted.
struct RecordingState final : LineWatch {
  RecordingState(FirewallFactory& firewall, FileSystemFactory& files, NatFactory& nat,
                 const DocumentFiles& documents, GatewayRecord& record, PlanProbes probes)
      : firewall(firewall),
        files(files),
        nat(nat),
        documents(documents),
        record(record),
        probes(std::move(probes)) {}

  FirewallFactory& firewall;
  FileSystemFactory& files;
  NatFactory& nat;
  const DocumentFiles& documents;
  GatewayRecord& record;
  PlanProbes probes;

  std::string operation;
  std::vector<PredictedFailure> failures;
  // The configuration line that the operation is at.
  std::string section;
  std::optional<std::int32_t> line_index;
  void AtLine(std::string_view at, std::int32_t index) override {
    section = std::string(at);
    line_index = at.empty() ? std::nullopt : std::optional<std::int32_t>(index);
  }

  using PortKey = std::pair<std::int32_t, std::int32_t>;  // port, protocol
  std::optional<FirewallView> firewall_before;
  // The firewall as the recorded writes left it; its programs and ports are kept in
  // `applications` and `ports`, by key (FirewallAfter puts them together).
  std::optional<FirewallView> firewall_after;
  std::optional<KeyedList<PlannedApplication, std::string>> applications;
  std::optional<KeyedList<PlannedPort, PortKey>> ports;
  static PortKey KeyOf(const PlannedPort& p) { return {p.port, p.protocol}; }
  std::optional<std::vector<PlannedMapping>> mappings_before, mappings_after;
  std::map<std::string, PlannedFile> written;
  std::optional<GatewayRecordContent> record_before, record_after;

  // Runs a write; a failure it meets is predicted for `subject` and passed on.
  template <class Body>
  auto Write(const PlanSubject& subject, Body body) -> decltype(body()) {
    try {
      return body();
    } catch (const Failure& failure) {
      failures.push_back(
          {operation, subject, failure.number(), failure.description(), section, line_index});
      throw;
    }
  }

  // Throws what a change of the firewall would meet before it is tried.
  void MayChangeFirewall();

  // The firewall as the recorded writes left it; read from `real` at the first call. Its
  // programs and ports are in Applications and Ports.
  FirewallView& Firewall(FwProfile& real);
  KeyedList<PlannedApplication, std::string>& Applications(FwProfile& real) {
    Firewall(real);
    return *applications;
  }
  KeyedList<PlannedPort, PortKey>& Ports(FwProfile& real) {
    Firewall(real);
    return *ports;
  }
  // The gateway's mappings as the recorded writes left them; read from `real` at the first call.
  std::vector<PlannedMapping>& Mappings(StaticPortMappingCollection& real);
  // The gateway's external address as a mapping added now would report it.
  std::string ExternalAddress();

  // See RecordingPlatform::ProgramKey.
  std::string ProgramKey(const std::string& path);

 private:
  std::optional<std::string> external_address_;
  std::unique_ptr<FileSystem> file_system_;
  bool file_system_failed_ = false;
  // Nothing that a plan does changes a file, so a path names the same file all run long.
  std::map<std::string, std::string> program_keys_;
};

// Makes a recorder of `Recorded` kind over what a real object handed out; none for none.
template <class Recorded, class Real>
std::unique_ptr<Recorded> RecordOver(const std::shared_ptr<RecordingState>& state, Real real) {
  if (!real) return nullptr;
  return std::make_unique<Recorded>(state, std::move(real));
}

}  // namespace portwright
