#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/notices.h"
#include "firewall/linux/nft_apply.h"
#include "firewall/linux/nft_ruleset.h"
#include "firewall/linux/policy_store.h"

// The core of the Linux firewall: the policy store, the kernel's table and the host facts
// that join them. The firewall objects read and change the policy only through here.
namespace portwright::fw {

class Backend {
 public:
  // `read_only`: Change is refused before it locks, applies or writes anything. `notices`
  // (may be null) hears what the kernel shows at the end of each call.
  Backend(std::filesystem::path store_path, std::shared_ptr<RulesetApplier> applier, bool read_only,
          Notices* notices);

  // The stored policy; takes no lock, writes nothing and leaves the kernel alone.
  Policy Read() const;

  // Locks the store, reads it, lets `mutate` change the policy and applies the result to the
  // kernel; the store is written only once the kernel took the table. `what` names the change
  // in failures. A failure of `mutate` changes nothing.
  void Change(const std::string& what, const std::function<void(Policy&)>& mutate);

  // One operation call's use of the firewall begins and ends. At its end, with notices, the
  // kernel is looked at (never changed): other tables whose input chains can drop are named,
  // and a call that only read is told when the kernel's table is not what the store describes.
  void BeginCall();
  void EndCall() noexcept;

 private:
  PolicyStore store_;
  std::shared_ptr<RulesetApplier> applier_;
  bool read_only_;
  // The store text this process last wrote, the policy it holds and the table rendered
  // from it with the host facts of that change.
  struct Written {
    std::string text;
    Policy policy;
    HostFacts facts;
    Ruleset table;
  };
  std::optional<Written> last_;
  Notices* notices_;
  mutable int reads_ = 0;       // of this call
  int changes_ = 0;             // of this call
  std::set<std::string> told_;  // notices already given in this process
};

}  // namespace portwright::fw
