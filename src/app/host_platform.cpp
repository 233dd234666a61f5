#include "app/host_platform.h"

#include "app/host_firewall.h"
#include "gateway/upnp/upnp_gateway.h"

namespace portwright {
namespace {

class RealHostPlatform final : public HostPlatform {
 public:
  explicit RealHostPlatform(const std::string& folder)
      : firewall_(CreateHostFirewall()),
        files_(CreateFileSystemFactory()),
        gateway_(CreateUpnpGateway()),
        pause_(CreatePause()),
        operations_(FirewallContext{documents_, *firewall_, *files_, folder},
                    GatewayContext{documents_, *gateway_, *gateway_, *pause_, folder}) {}

  Operations& operations() override { return operations_; }

 private:
  DefaultDocumentFactory documents_;
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<FileSystemFactory> files_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<Pause> pause_;
  PlatformOperations operations_;
};

}  // namespace

std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder) {
  return std::make_unique<RealHostPlatform>(folder);
}

}  // namespace portwright
