/*
 * Gathers what a plan needs from the real host: a firewall opened for reading only, the files, a
 * UPnP gateway, a pause and the gateway record. RealPlanHost owns these objects and exposes them
 * as one PlanPlatform of references and probes.
 */
#include "app/cli/plan/plan.h"

#include <chrono>

#include "app/host/host_firewall.h"
#include "app/host/host_record.h"
#include "gateway/upnp/upnp_gateway.h"

namespace portwright {
namespace {

class RealPlanHost final : public PlanHost {
 public:
  explicit RealPlanHost(const std::string& folder)
      : firewall_(OpenHostFirewallReadOnly()),
        files_(CreateFileSystemFactory()),
        gateway_(CreateUpnpGateway()),
        pause_(CreatePause()),
        record_(OpenHostGatewayRecord()),
        platform_{HostDocumentFiles(),
                  *firewall_,
                  *files_,
                  *gateway_,
                  *gateway_,
                  *pause_,
                  PlanProbes{[] { CheckHostFirewallChange(); },
                             [gateway = gateway_.get()] { return gateway->ExternalIPAddress(); }},
                  folder,
                  *record_,
                  *gateway_,
                  [] {
                    // Current time as whole seconds of the system clock.
                    return std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                        .count();
                  }} {}

  PlanPlatform& platform() override { return platform_; }

 private:
  // platform_ is built from the members above it, so it must stay last; being destroyed first, it
  // never outlives what it refers to.
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<FileSystemFactory> files_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<Pause> pause_;
  std::unique_ptr<GatewayRecord> record_;
  PlanPlatform platform_;
};

}  // namespace

std::unique_ptr<PlanHost> CreatePlanHost(const std::string& folder, std::int32_t pinhole_lease) {
  auto host = std::make_unique<RealPlanHost>(folder);
  // The constructor does not take the lease, so it is filled in before the host is handed out.
  host->platform().pinhole_lease = pinhole_lease;
  return host;
}

}  // namespace portwright
