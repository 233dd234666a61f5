#include "app/host/host_platform.h"

#include <chrono>

#include "app/host/host_firewall.h"
#include "app/host/host_record.h"
#include "gateway/upnp/upnp_gateway.h"

namespace portwright {
namespace {

UpnpGatewayOptions GatewayOptions(GatewayLifetime lifetime) {
  UpnpGatewayOptions options;
  options.share_found_gateway = lifetime == GatewayLifetime::kRun;
  return options;
}

class RealHostPlatform final : public HostPlatform {
 public:
  RealHostPlatform(const std::string& folder, GatewayLifetime gateway_lifetime, Notices* notices)
      : folder_(folder),
        notices_(notices),
        firewall_(CreateHostFirewall(notices)),
        files_(CreateFileSystemFactory()),
        gateway_(CreateUpnpGateway(GatewayOptions(gateway_lifetime))),
        pause_(CreatePause()),
        record_(OpenHostGatewayRecord()),
        operations_(
            FirewallContext{documents_, *firewall_, *files_, folder, notices},
            GatewayContext{documents_, *gateway_, *gateway_, *pause_, folder, *record_, notices}) {}

  Operations& operations() override { return operations_; }
  GatewayContext gateway() override {
    return GatewayContext{documents_, *gateway_, *gateway_, *pause_, folder_, *record_};
  }
  PinholeContext pinholes(std::int32_t lease_seconds) override {
    return PinholeContext{documents_,
                          *gateway_,
                          *record_,
                          [] {
                            return std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                .count();
                          },
                          folder_,
                          lease_seconds,
                          notices_};
  }

 private:
  std::string folder_;
  Notices* notices_;
  DefaultDocumentFactory documents_;
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<FileSystemFactory> files_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<Pause> pause_;
  std::unique_ptr<GatewayRecord> record_;
  PlatformOperations operations_;
};

}  // namespace

std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder,
                                                 GatewayLifetime gateway_lifetime,
                                                 Notices* notices) {
  return std::make_unique<RealHostPlatform>(folder, gateway_lifetime, notices);
}

}  // namespace portwright
