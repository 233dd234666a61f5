#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/notices.h"
#include "firewall/linux/policy_store.h"
#include "firewall/linux/projection.h"

// The core of the Linux firewall: the policy store, its projection onto the host (by default
// the kernel's table) and the host facts that join them. The firewall objects read and change
// the policy only through here.
namespace portwright::fw {

class Backend {
 public:
  // `read_only`: Change is refused before it locks, applies or writes anything. `notices`
  // (may be null) hears what the host shows at the end of each call.
  Backend(std::filesystem::path store_path, std::unique_ptr<Projection> projection, bool read_only,
          Notices* notices);

  // The stored policy; takes no lock, writes nothing and leaves the kernel alone.
  Policy Read() const;

  // Locks the store, reads it, lets `mutate` change the policy and applies the result through
  // the projection; the store is written only once the host took it. `what` names the change
  // in failures. A failure of `mutate` changes nothing.
  void Change(const std::string& what, const std::function<void(Policy&)>& mutate);

  // Applies the store again when the host does not show what it describes for the host as it
  // is now, under the store's lock; the store is not changed, and nothing is written when all
  // is in step. Returns what was applied and why, empty when nothing was (or when there is no
  // store yet).
  std::string Keep();

  // One operation call's use of the firewall begins and ends. At its end, with notices, the
  // host is looked at (never changed): the projection's advice is passed on, and a call that
  // only read is told when the host does not show what the store describes.
  void BeginCall();
  // When another firewall decides whether the host filters (see Projection), whether it does,
  // and what takes our entries there.
  std::optional<bool> HostFiltering() { return projection_->HostFiltering(); }
  std::string ProjectionName() const { return projection_->Name(); }
  void EndCall() noexcept;

 private:
  // "" when the host shows what the store describes for the host as it is now, else why not.
  std::string Difference() const;

  PolicyStore store_;
  std::unique_ptr<Projection> projection_;
  bool read_only_;
  // The store text this process last wrote and the policy it holds.
  struct Written {
    std::string text;
    Policy policy;
  };
  std::optional<Written> last_;
  Notices* notices_;
  mutable int reads_ = 0;       // of this call
  int changes_ = 0;             // of this call
  std::set<std::string> told_;  // notices already given in this process
};

}  // namespace portwright::fw
