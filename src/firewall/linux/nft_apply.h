#pragma once

#include <memory>
#include <string>

// Hands a rendered ruleset to the kernel.
namespace portwright::fw {

class RulesetApplier {
 public:
  virtual ~RulesetApplier() = default;
  // Runs a libnftables JSON batch as one transaction: all of it or nothing. Throws Failure
  // with libnftables' error output; a refusal for lack of privilege is kAccessDenied.
  virtual void Apply(const std::string& json_batch) = 0;
};

// The real kernel, through libnftables.
std::shared_ptr<RulesetApplier> CreateNftablesApplier();

// Whether this process may change nftables (CAP_NET_ADMIN in its effective set).
bool HasNetAdminCapability();

}  // namespace portwright::fw
