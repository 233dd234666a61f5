/*
 * Supplies a firewall factory that refuses to create objects. CreateLinuxFirewall itself succeeds
 * and ignores its path; the kNotImplemented Failure comes later, when a caller asks the factory
 * for a manager, an application entry or an open port.
 */
#include "firewall/firewall_linux.h"

#include "xmldoc/failure.h"

namespace portwright {

// Placeholder until the nftables backend lands: every manager creation fails.
namespace {
class UnavailableFirewall final : public FirewallFactory {
 public:
  std::unique_ptr<FwMgr> CreateManager() override { throw Unavailable(); }
  std::unique_ptr<FwAuthorizedApplication> CreateApplication() override { throw Unavailable(); }
  std::unique_ptr<FwOpenPort> CreateOpenPort() override { throw Unavailable(); }

 private:
  static Failure Unavailable() {
    return Failure(error::kNotImplemented, "The host firewall backend is not available");
  }
};
}  // namespace

std::unique_ptr<FirewallFactory> CreateLinuxFirewall(const std::filesystem::path&) {
  return std::make_unique<UnavailableFirewall>();
}

}  // namespace portwright
