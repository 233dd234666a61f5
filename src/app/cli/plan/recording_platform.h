#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firewall/file_system.h"
#include "firewall/firewall_objects.h"
#include "gateway/gateway_record.h"
#include "gateway/nat_objects.h"
#include "gateway/pinholes.h"
#include "operations/line_watch.h"
#include "xmldoc/document_files.h"

// Platform objects that read through to the real ones and record every write instead of doing
// it, so that the very operations that change a host can be run to learn what they would
// change. Later reads in the same run see the earlier recorded writes. The recorders of the
// firewall, the gateway, the files and the gateway record are in firewall_recorder,
// gateway_recorder, file_recorder and record_recorder; they apply the rules of the real objects
// (firewall/entry_rules.h, gateway/mapping_rules.h), so that a refusal is predicted in the same
// words.
namespace portwright {

struct PlannedService {
  std::int32_t type = 0;
  bool enabled = false;
  bool operator==(const PlannedService&) const = default;
};

struct PlannedApplication {
  std::string name;
  std::string path;
  std::int32_t ip_version = 0;
  std::int32_t scope = 0;
  std::string remote_addresses;
  bool enabled = false;
  bool operator==(const PlannedApplication&) const = default;
};

struct PlannedPort {
  std::string name;
  std::int32_t port = 0;
  std::int32_t protocol = 0;
  std::int32_t ip_version = 0;
  std::int32_t scope = 0;
  std::string remote_addresses;
  bool enabled = false;
  bool built_in = false;
  bool operator==(const PlannedPort&) const = default;
};

// The firewall's current profile as values.
struct FirewallView {
  bool firewall_enabled = false;
  bool exceptions_not_allowed = false;
  std::vector<PlannedService> services;
  std::vector<PlannedApplication> applications;
  std::vector<PlannedPort> ports;
};

struct PlannedMapping {
  std::int32_t external_port = 0;
  std::string protocol;
  std::int32_t internal_port = 0;
  std::string internal_client;
  bool enabled = false;
  std::string description;
  std::string external_ip;
};

// The entry that a write was about, as far as the write names it.
struct PlanSubject {
  enum class Kind { kFirewall, kService, kProgram, kPort, kMapping, kFile };
  Kind kind = Kind::kFirewall;
  std::string name;      // entry name, mapping description, or what was to be set
  std::string path;      // program path or file path
  std::string port;      // firewall port (as given) or external port
  std::string protocol;  // firewall protocol number or mapping protocol text
  std::string internal_port;
  std::string internal_client;
};

// A write that the real platform would refuse.
struct PredictedFailure {
  std::string operation;  // as named by SetOperation
  PlanSubject subject;
  std::int32_t number = 0;
  std::string description;
  // The configuration line the write came from, as the operation told it; none for a write
  // outside the lines.
  std::string section;
  std::optional<std::int32_t> line_index;
};

// Knowledge that the interfaces do not carry, supplied by whoever wires the real platform.
struct PlanProbes {
  // Throws the Failure that a change of the firewall would meet before it is tried (no
  // privilege, a store that cannot be written); none when empty.
  std::function<void()> firewall_change;
  // The gateway's external address as a mapping added now would report it; "" when empty.
  std::function<std::string()> external_address;
};

// A file that the run would have replaced: its content before (nullopt: there was no file)
// and the content it would have afterwards.
struct PlannedFile {
  std::optional<std::string> before;
  std::string after;
};

struct RecordingState;

// One recorded run over the given real objects, which it only reads. The objects must
// outlive it. A removal of what is not there is passed to the caller as the not-found
// failure that the firewall reports, and a mapping that is not there counts as removed, as
// the gateway client treats it; neither is a predicted failure, since it changes nothing.
class RecordingPlatform {
 public:
  RecordingPlatform(FirewallFactory& firewall, FileSystemFactory& files, NatFactory& nat,
                    const DocumentFiles& documents, GatewayRecord& record, PlanProbes probes);
  ~RecordingPlatform();
  RecordingPlatform(const RecordingPlatform&) = delete;
  RecordingPlatform& operator=(const RecordingPlatform&) = delete;

  // The recording objects, to hand to the operations in place of the real ones.
  FirewallFactory& firewall();
  NatFactory& nat();
  const DocumentFiles& documents() const;
  GatewayRecord& record();
  // The gateway's IPv6 firewall over `real`, which must outlive what it returns.
  std::unique_ptr<PinholeGateway> pinholes(PinholeGateway& real);

  // Names the operation that the failures predicted from now on belong to.
  void SetOperation(const std::string& name);
  // Hears from the operations which configuration line the writes that follow come from.
  LineWatch& lines();

  // What was read before the first write and what the recorded writes make of it; nullopt
  // when the run never read that part.
  std::optional<FirewallView> FirewallBefore() const;
  std::optional<FirewallView> FirewallAfter() const;
  std::optional<std::vector<PlannedMapping>> MappingsBefore() const;
  std::optional<std::vector<PlannedMapping>> MappingsAfter() const;
  std::optional<GatewayRecordContent> RecordBefore() const;
  std::optional<GatewayRecordContent> RecordAfter() const;
  // The files that would have been replaced, by path.
  std::map<std::string, PlannedFile> Files() const;
  const std::vector<PredictedFailure>& Failures() const;

  // The form in which two program paths name the same program: the file system's path of
  // the file where it exists, the lexically normal path otherwise. Each path is looked up once
  // per run.
  std::string ProgramKey(const std::string& path);

 private:
  std::shared_ptr<RecordingState> state_;
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<NatFactory> nat_;
  std::unique_ptr<DocumentFiles> files_;
  std::unique_ptr<GatewayRecord> record_;
};

}  // namespace portwright
