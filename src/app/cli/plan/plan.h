#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "app/cli/plan/recording_platform.h"
#include "firewall/file_system.h"
#include "firewall/firewall_objects.h"
#include "gateway/gateway_record.h"
#include "gateway/nat_objects.h"
#include "gateway/pinholes.h"
#include "xmldoc/document_files.h"

// `portwright-cli plan COMMAND`: the command's operations run over platform objects that read
// through to the real ones and record every write instead of doing it; what they would change
// is printed as a document, and nothing is changed.
namespace portwright {

// What a plan reads. The objects must only ever be read by it: the firewall opened so that
// creating a manager writes nothing.
struct PlanPlatform {
  const DocumentFiles& files;
  FirewallFactory& firewall;
  FileSystemFactory& file_system;
  NatFactory& nat;
  LocalAddress& local_address;
  Pause& pause;
  PlanProbes probes;
  std::string folder;  // holds IPPortConfig.xml and Kessamund.xml
  GatewayRecord& record;
  PinholeGateway& pinholes;
  std::function<std::int64_t()> now;  // seconds since 1970 (UTC)
  std::int32_t pinhole_lease = 3600;  // config-pinholes --lease
  // plan --config FILE: read in place of the folder's IPPortConfig.xml (empty: the folder's).
  std::string configuration_file{};
};

// Whether plan can run the command (every CLI command that changes something).
bool IsPlannable(std::string_view command);

// Runs the command's operations over recording objects and prints the plan to `out`: one
// record per change of the command's net effect and one per failure it would meet. Returns 0
// when the plan predicts no failure, 1 when it predicts one, 2 when a failure escaped.
int RunPlan(const std::string& command, PlanPlatform& platform, std::ostream& out,
            std::ostream& err);

// This host's real objects, opened to be read, for `folder`.
class PlanHost {
 public:
  virtual ~PlanHost() = default;
  virtual PlanPlatform& platform() = 0;
};
// `pinhole_lease`: what config-pinholes asks for.
std::unique_ptr<PlanHost> CreatePlanHost(const std::string& folder, std::int32_t pinhole_lease);

}  // namespace portwright
