/*
 * Builds the real firewall, file system, gateway and pause objects once and wires them into one
 * PlatformOperations, which callers reach through operations(). The objects live as long as the
 * host, so the reference it returns must not outlive it.
 */
#include "app/host_platform.h"

#include "firewall/linux/firewall_linux.h"
#include "firewall/linux/firewall_linux_options.h"
#include "gateway/upnp/upnp_gateway.h"

#ifndef PORTWRIGHT_FIREWALL_STORE
#define PORTWRIGHT_FIREWALL_STORE "/var/lib/portwright/firewall.xml"
#endif

namespace portwright {
namespace {

class RealHostPlatform final : public HostPlatform {
 public:
  RealHostPlatform(const std::string& folder, Notices* notices)
      : firewall_(CreateLinuxFirewall(LinuxFirewallOptions{
            .store_path = PORTWRIGHT_FIREWALL_STORE, .applier = nullptr, .notices = notices})),
        files_(CreateFileSystemFactory()),
        gateway_(CreateUpnpGateway()),
        pause_(CreatePause()),
        operations_(FirewallContext{documents_, *firewall_, *files_, folder, notices},
                    GatewayContext{documents_, *gateway_, *gateway_, *pause_, folder}) {}

  Operations& operations() override { return operations_; }

 private:
  // Members are built in this order, whatever the initializer list says. operations_ stays last:
  // it is built from the objects above and is destroyed before them.
  DefaultDocumentFactory documents_;
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<FileSystemFactory> files_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<Pause> pause_;
  PlatformOperations operations_;
};

}  // namespace

std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder, Notices* notices) {
  return std::make_unique<RealHostPlatform>(folder, notices);
}

}  // namespace portwright
