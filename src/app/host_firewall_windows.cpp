#include "app/host_firewall.h"
#include "core/failure.h"

namespace portwright {
namespace {

// Stands in for the COM backend until it is part of the build: every firewall operation then
// reports this failure in its document, and the gateway operations work as they do anywhere.
class MissingFirewallFactory final : public FirewallFactory {
 public:
  std::unique_ptr<FwMgr> CreateManager() override { throw Missing(); }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override { throw Missing(); }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override { throw Missing(); }

 private:
  static Failure Missing() {
    return Failure(error::kNotImplemented,
                   "the Windows firewall backend is not available in this build");
  }
};

}  // namespace

std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* /*notices*/) {
  return std::make_unique<MissingFirewallFactory>();
}

}  // namespace portwright
