#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/notices.h"
#include "firewall/linux/policy_editor.h"
#include "firewall/linux/policy_store.h"
#include "firewall/linux/projection.h"

// The core of the Linux firewall: the policy store, its projection onto the host (by default
// the kernel's table) and the host facts that join them. The firewall objects read and change
// the policy only through here.
namespace portwright::fw {

class Backend {
 public:
  // `read_only`: Change is refused before it locks, applies or writes anything. `notices`
  // (may be null) hears what the host shows at the end of each call, and changes that could
  // not be applied then. `commit_interval`, `commit_at_once`: see Change.
  Backend(std::filesystem::path store_path, std::unique_ptr<Projection> projection, bool read_only,
          Notices* notices,
          std::chrono::milliseconds commit_interval = std::chrono::milliseconds(250),
          std::chrono::milliseconds commit_at_once = std::chrono::milliseconds(100));
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // The policy: the stored one, or within a call that changed it the policy with this call's
  // changes. Takes no lock, writes nothing and leaves the host alone.
  Policy Read() const;

  // Lets `mutate` change the policy; `what` names the change in failures. A failure of
  // `mutate` changes nothing. Outside a call the change is committed at once: the store is
  // locked and read, the result applied through the projection, and the store written only
  // once the host took it. Within a call the first change locks the store until the call ends
  // and is committed at once, and so is every later one while the call's commits have taken
  // less than `commit_at_once` in all; after that they are committed together, in the change that
  // comes when `commit_interval` (or four times what the last commit took, when more) has passed
  // since the last commit, and at the end of the call.
  // When the host refuses changes committed together, the ones it refuses are found (by
  // applying runs of them again, down to single changes) and only they are taken back: the
  // change the commit came in fails with its own refusal, an earlier one is told to the
  // notices; the others stand. Only when the host refuses even the policy it already holds, or
  // the store cannot be written, are all of them taken back, and the change the commit came in
  // fails saying so. So `mutate` may run again within the call, on the policy without the
  // refused changes: it must hold its own copies of what it uses; where what it changes is no
  // longer there, that change is taken back too and told.
  void Change(const std::string& what, std::function<void(PolicyEditor&)> mutate);

  // Applies the store again when the host does not show what it describes for the host as it
  // is now, under the store's lock; the store is not changed, and nothing is written when all
  // is in step. Returns what was applied and why, empty when nothing was (or when there is no
  // store yet).
  std::string Keep();

  // One operation call's use of the firewall begins and ends; calls may nest, the outermost
  // counts. At its end the call's changes not yet committed are committed (a failure is told
  // to the notices, or to standard error without them) and the store's lock is released.
  // Then, with notices, the host is looked at (never changed): the projection's advice is
  // passed on, and a call that only read is told when the host does not show what the store
  // describes.
  void BeginCall();
  // When another firewall decides whether the host filters (see Projection), whether it does,
  // and what takes our entries there.
  std::optional<bool> HostFiltering() { return projection_->HostFiltering(); }
  std::string ProjectionName() const { return projection_->Name(); }
  void EndCall() noexcept;

 private:
  // Throws kAccessDenied, naming `what`, when this opening or this process may not change the
  // host firewall.
  void CheckMayChange(const std::string& what) const;
  // Locks and reads the store for changing; `what` names the change that needs it.
  void Begin(const std::string& what);
  // Applies the editor's policy and writes it to the store; see Change for what a refusal
  // takes back. `in_change`: it comes in the last of those changes, which then fails when it
  // is refused, or names the others when all are taken back.
  void Commit(const std::string& what, bool in_change);
  struct Refused {
    std::size_t index;  // in the session's pending changes
    Failure why;
  };
  // The host refused the pending changes together. Applies them again on top of `base` (what
  // the host holds), in runs that grow while the host takes them and are halved down to single
  // changes when it does not, and returns the refused ones in order; `base` ends as what the
  // host holds then. When all N are refused that is N applies, and one more to look whether
  // the host takes `base` itself: when it does not, throws `refusal`.
  std::vector<Refused> Isolate(Policy& base, const HostFacts& facts, const Failure& refusal);
  // Commits what is pending, telling a failure, and releases the lock.
  void Finish() noexcept;
  // "" when the host shows what the store describes for the host as it is now (with no store:
  // nothing of ours), else a notice saying why not and what to do.
  std::string Difference() const;
  void Tell(const std::string& line);

  PolicyStore store_;
  std::unique_ptr<Projection> projection_;
  bool read_only_;
  Notices* notices_;
  std::chrono::milliseconds commit_interval_;
  std::chrono::milliseconds commit_at_once_;
  // The store text this process last wrote and the policy it holds.
  struct Written {
    std::string text;
    Policy policy;
  };
  std::optional<Written> last_;
  // While changing: the store's lock, the policy that the store and the host hold, and the
  // editor holding it with the changes not yet committed.
  struct Pending {
    std::string what;
    std::function<void(PolicyEditor&)> mutate;
  };
  struct Session {
    PolicyStore::Lock lock;
    Policy committed;
    PolicyEditor editor;
    std::vector<Pending> pending;  // changes in the editor beyond `committed`, in order
    bool committed_in_call = false;
    std::chrono::steady_clock::duration commit_time{};  // what this call's commits took
    std::chrono::steady_clock::time_point next_commit{};
  };
  std::optional<Session> session_;
  int depth_ = 0;               // of nested calls
  mutable int reads_ = 0;       // of this call
  int changes_ = 0;             // committed in this call
  std::set<std::string> told_;  // notices already given in this process
};

}  // namespace portwright::fw
