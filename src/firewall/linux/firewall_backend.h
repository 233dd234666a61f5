#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "firewall/linux/nft_apply.h"
#include "firewall/linux/nft_ruleset.h"
#include "firewall/linux/policy_store.h"

// The core of the Linux firewall: the policy store, the kernel's table and the host facts
// that join them. The firewall objects read and change the policy only through here.
namespace portwright::fw {

class Backend {
 public:
  Backend(std::filesystem::path store_path, std::shared_ptr<RulesetApplier> applier);

  // The stored policy; takes no lock and changes nothing.
  Policy Read() const;

  // Locks the store, reads it, lets `mutate` change the policy and applies the result to the
  // kernel; the store is written only once the kernel took the table. `what` names the change
  // in failures. A failure of `mutate` changes nothing.
  void Change(const std::string& what, const std::function<void(Policy&)>& mutate);

  // Re-applies the stored policy with today's interfaces and listening programs.
  void Refresh();

 private:
  PolicyStore store_;
  std::shared_ptr<RulesetApplier> applier_;
  // The store text this process last wrote, the policy it holds and the table rendered
  // from it with the host facts of that change.
  struct Written {
    std::string text;
    Policy policy;
    HostFacts facts;
    Ruleset table;
  };
  std::optional<Written> last_;
};

}  // namespace portwright::fw
