/*
 * Assembles the objects that the operations need on a real host and keeps them alive together. The
 * constructor creates firewall, files, UPnP gateway, pause and record, then GatewayWays picks the
 * NAT object and local address for the requested method, and the operations are wired to those
 * picks. The contexts handed out later refer to the same objects, so they must not be used after
 * the platform is gone.
 */
#include "app/host/host_platform.h"

#include <chrono>

#include "app/host/host_firewall.h"
#include "app/host/host_record.h"
#include "gateway/gateway_choice.h"
#include "gateway/pcp/port_control_gateway.h"
#include "gateway/upnp/upnp_gateway.h"

namespace portwright {
namespace {

// Sharing is on only for kRun; with kOperationCall a gateway found by one call is not kept for the
// next.
UpnpGatewayOptions GatewayOptions(GatewayLifetime lifetime) {
  UpnpGatewayOptions options;
  options.share_found_gateway = lifetime == GatewayLifetime::kRun;
  return options;
}

PortControlOptions PortControl(GatewayLifetime lifetime, const UpnpGatewayOptions& upnp) {
  PortControlOptions options;
  options.share_found_gateway = lifetime == GatewayLifetime::kRun;
  // A silent server costs no more than UPnP's discovery.
  options.timing.total = upnp.discovery_timeout;
  return options;
}

// The NAT object and local address of the chosen method: one backend, or all three at once.
struct GatewayWays {
  // The choice holds raw pointers to the two gateways above it. Members are destroyed in reverse
  // order, so it goes before they do.
  std::unique_ptr<PortControlGateway> pcp;
  std::unique_ptr<PortControlGateway> natpmp;
  std::unique_ptr<GatewayChoice> choice;
  // These three own nothing: they point into the UPnP gateway passed in or into the objects above.
  // leases stays null for kUpnp.
  NatFactory* nat = nullptr;
  LocalAddress* local = nullptr;
  MappingLeases* leases = nullptr;

  GatewayWays(UpnpGateway& upnp, GatewayRecord& record, Notices* notices, GatewayMethod method,
              GatewayLifetime lifetime) {
    // Rebuilds the UPnP options just to read their discovery timeout.
    const PortControlOptions options = PortControl(lifetime, GatewayOptions(lifetime));
    // Both port control gateways are made even when only one is asked for by name, because leases
    // always comes from the PCP one.
    if (method != GatewayMethod::kUpnp) {
      pcp = CreatePortControlGateway(PortControlMethod::kPcp, record, notices, options);
      natpmp = CreatePortControlGateway(PortControlMethod::kNatPmp, record, notices, options);
      leases = pcp.get();  // renews every recorded lease, whichever protocol made it
    }
    switch (method) {
      case GatewayMethod::kUpnp:
        nat = &upnp;
        local = &upnp;
        break;
      case GatewayMethod::kPcp:
        nat = pcp.get();
        local = pcp.get();
        break;
      case GatewayMethod::kNatPmp:
        nat = natpmp.get();
        local = natpmp.get();
        break;
      case GatewayMethod::kAuto:
        // Entries stand in order of preference, UPnP first. The PCP and NAT-PMP entries carry a
        // callback that ends their search; UPnP's is empty.
        choice = CreateGatewayChoice(
            {{&upnp, &upnp, {}},
             {pcp.get(), pcp.get(), [p = pcp.get()] { p->StopSearching(); }},
             {natpmp.get(), natpmp.get(), [n = natpmp.get()] { n->StopSearching(); }}});
        nat = choice.get();
        local = choice.get();
        break;
    }
  }
};

class RealHostPlatform final : public HostPlatform {
 public:
  RealHostPlatform(const std::string& folder, GatewayLifetime gateway_lifetime, Notices* notices,
                   GatewayMethod method)
      : folder_(folder),
        notices_(notices),
        firewall_(CreateHostFirewall(notices)),
        files_(CreateFileSystemFactory()),
        gateway_(CreateUpnpGateway(GatewayOptions(gateway_lifetime))),
        pause_(CreatePause()),
        record_(OpenHostGatewayRecord()),
        ways_(*gateway_, *record_, notices, method, gateway_lifetime),
        operations_(FirewallContext{documents_, *firewall_, *files_, folder, notices},
                    GatewayContext{documents_, *ways_.nat, *ways_.local, *pause_, folder, *record_,
                                   notices}) {}

  Operations& operations() override { return operations_; }
  GatewayContext gateway() override {
    return GatewayContext{documents_, *ways_.nat, *ways_.local, *pause_, folder_, *record_};
  }
  MappingLeases* leases() override { return ways_.leases; }
  PinholeContext pinholes(std::int32_t lease_seconds) override {
    // Pinholes go to the UPnP gateway whatever method was chosen for the mappings. The lambda
    // gives the current time as whole seconds of the system clock.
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
  // Declaration order matters from here on: members are initialised in this order, ways_
  // dereferences gateway_ and record_, and operations_ refers to nearly everything above it.
  // Moving one of them up would bind references to objects not yet made.
  DefaultDocumentFactory documents_;
  std::unique_ptr<FirewallFactory> firewall_;
  std::unique_ptr<FileSystemFactory> files_;
  std::unique_ptr<UpnpGateway> gateway_;
  std::unique_ptr<Pause> pause_;
  std::unique_ptr<GatewayRecord> record_;
  GatewayWays ways_;
  PlatformOperations operations_;
};

}  // namespace

std::unique_ptr<HostPlatform> CreateHostPlatform(const std::string& folder,
                                                 GatewayLifetime gateway_lifetime, Notices* notices,
                                                 GatewayMethod method) {
  return std::make_unique<RealHostPlatform>(folder, gateway_lifetime, notices, method);
}

}  // namespace portwright
