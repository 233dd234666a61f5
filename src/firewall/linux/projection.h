#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firewall/linux/nft_apply.h"
#include "firewall/linux/nft_ruleset.h"
#include "firewall/linux/policy_store.h"

// How the policy reaches the host's packet filter. The store stays the truth; a projection
// only makes the host show what the store describes.
namespace portwright::fw {

class Projection {
 public:
  virtual ~Projection() = default;

  // What the host holds for us, for failures and notices: "nftables table inet portwright".
  virtual std::string Name() const = 0;

  // Brings the host in step with `after` for `facts`. `before` is what the host showed as far
  // as this process knows, or null when that is not known (then nothing of the host's state
  // is taken on trust). Throws Failure, leaving the host as it was where it can.
  virtual void Apply(const Policy* before, const Policy& after, const HostFacts& facts) = 0;

  // "" when the host shows what `policy` describes for `facts`, else a short reason. Changes
  // nothing. Throws Failure when the host cannot be looked at.
  virtual std::string Difference(const Policy& policy, const HostFacts& facts) = 0;

  // When there is no store, so that nothing of ours should be there: "" when the host holds
  // nothing of ours, else what it holds. Changes nothing. Throws Failure when the host cannot
  // be looked at.
  virtual std::string WithoutStore() { return {}; }

  // An operation call begins: what the projection learnt of the host may be looked at again.
  virtual void BeginCall() {}

  // When another firewall decides whether the host filters incoming traffic at all (firewalld,
  // ufw), whether it does; then the store's switches are not the host's, and a change of them
  // is refused. Nothing when the store's switches decide.
  virtual std::optional<bool> HostFiltering() { return std::nullopt; }

  // Advice about the host that concerns any change of ours (such as other filters that drop
  // what we let in), one line each; looks, never changes.
  virtual std::vector<std::string> Advice() { return {}; }
};

// The table `inet portwright` in the kernel, applied through `applier`: changes of ports alone
// as element updates of its sets, everything else by replacing the table whole. After each
// apply the batch that rebuilds the table is written to `boot_file`, for restoring at boot.
std::unique_ptr<Projection> CreateNftablesProjection(std::shared_ptr<RulesetApplier> applier,
                                                     std::filesystem::path boot_file);

}  // namespace portwright::fw
