#include "app/cli/plan/plan.h"

#include "app/host/host_firewall.h"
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
        platform_{HostDocumentFiles(),
                  *firewall_,
                  *files_,
                  *gateway_,
                  *gateway_,
                  *pause_,
                  PlanProbes{[] { CheckHostFirewallChange(); },
                             [gateway = gateway_.get()] { return gateway->ExternalIPAddress(); }},
                  folder} {}

  PlanPlatform& platform() override { return platform_; }

 private:
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<FileSystemFactory> files_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<Pause> pause_;
  PlanPlatform platform_;
};

}  // namespace

std::unique_ptr<PlanHost> CreatePlanHost(const std::string& folder) {
  return std::make_unique<RealPlanHost>(folder);
}

}  // namespace portwright
