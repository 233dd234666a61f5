#include "app/plan.h"
#include "gateway/upnp/upnp_gateway.h"
// After the socket users: it brings in the whole Windows API.
#include "firewall/windows/firewall_windows.h"

namespace portwright {
namespace {

// The recording layer only reads through the firewall objects, so the system's objects serve
// as they are; whether a change would be refused for want of rights shows only when it is made.
class RealPlanHost final : public PlanHost {
 public:
  explicit RealPlanHost(const std::string& folder)
      : firewall_(CreateWindowsFirewall()),
        files_(CreateFileSystemFactory()),
        gateway_(CreateUpnpGateway()),
        pause_(CreatePause()),
        platform_{HostDocumentFiles(),
                  *firewall_,
                  *files_,
                  *gateway_,
                  *gateway_,
                  *pause_,
                  PlanProbes{[] {},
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
