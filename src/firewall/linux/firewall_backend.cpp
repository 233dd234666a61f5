#include "firewall/linux/firewall_backend.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <set>

#include "core/failure.h"
#include "firewall/linux/host_interfaces.h"
#include "firewall/linux/listening_sockets.h"
#include "firewall/linux/nft_apply.h"

namespace portwright::fw {
namespace {

template <class Step>
auto Context(const std::string& what, Step step) {
  try {
    return step();
  } catch (const Failure& failure) {
    throw Failure(failure.number(), failure.description() + " (while " + what + ")");
  }
}

// The host as it is, for rendering any of `policies`.
HostFacts Facts(std::initializer_list<const Policy*> policies) {
  HostFacts facts;
  facts.local_prefixes = LocalSubnetPrefixes();
  std::set<std::string> executables;
  for (const Policy* policy : policies) {
    if (policy->exceptions_not_allowed) continue;
    for (const auto& a : policy->applications) {
      if (a.enabled) executables.insert(ProgramIdentity(a.path));
    }
  }
  if (executables.empty()) return facts;
  const auto listening = FindListeningPorts(executables);
  for (const Policy* policy : policies) {
    for (const auto& a : policy->applications) {
      const auto found = listening.find(ProgramIdentity(a.path));
      if (a.enabled && found != listening.end()) facts.program_ports[a.path] = found->second;
    }
  }
  return facts;
}

}  // namespace

Backend::Backend(std::filesystem::path store_path, std::unique_ptr<Projection> projection,
                 bool read_only, Notices* notices, std::chrono::milliseconds commit_interval,
                 std::chrono::milliseconds commit_at_once)
    : store_(std::move(store_path)),
      projection_(std::move(projection)),
      read_only_(read_only),
      notices_(notices),
      commit_interval_(commit_interval),
      commit_at_once_(commit_at_once) {}

Backend::~Backend() {
  Finish();
}

Policy Backend::Read() const {
  ++reads_;
  // The lock this process holds keeps the store as `committed` says.
  if (session_) {
    return session_->pending.empty() ? session_->committed : session_->editor.Snapshot();
  }
  return store_.Read();
}

void Backend::CheckMayChange(const std::string& what) const {
  if (read_only_) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " in a firewall opened only to be read");
  }
  if (!HasNetAdminCapability()) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " needs CAP_NET_ADMIN; run Portwright as root");
  }
}

void Backend::Change(const std::string& what, std::function<void(PolicyEditor&)> mutate) {
  CheckMayChange(what);
  if (!session_) Begin(what);
  // Outside a call every change is a call of its own.
  struct Alone {
    Backend& backend;
    bool alone;
    ~Alone() {
      if (alone) backend.session_.reset();
    }
  } alone{*this, depth_ == 0};
  try {
    mutate(session_->editor);
  } catch (...) {
    session_->editor.Undo();
    throw;
  }
  session_->editor.Accept();
  session_->pending.push_back(Pending{what, std::move(mutate)});
  if (alone.alone || !session_->committed_in_call || session_->commit_time < commit_at_once_ ||
      std::chrono::steady_clock::now() >= session_->next_commit) {
    Commit(what, true);
  }
}

void Backend::Begin(const std::string& what) {
  auto lock = Context(what, [&] { return store_.LockExclusive(); });
  const auto text = Context(what, [&] { return store_.ReadText(); });
  // Parsing costs what the whole store is worth; when the store is still the text this
  // process wrote, what came of that text is already at hand.
  const bool known = last_ && text && *text == last_->text;
  if (!known) last_.reset();
  Policy committed = known ? last_->policy : Context(what, [&] {
    return text ? ParsePolicy(*text, store_.path().string()) : DefaultPolicy();
  });
  PolicyEditor editor(committed);
  session_.emplace(
      Session{std::move(lock), std::move(committed), std::move(editor), {}, false, {}, {}});
}

namespace {

// Replays a change on `editor`; false, changing nothing, when it no longer applies.
bool Replay(PolicyEditor& editor, const std::function<void(PolicyEditor&)>& mutate) {
  try {
    mutate(editor);
  } catch (const Failure&) {
    editor.Undo();
    return false;
  }
  editor.Accept();
  return true;
}

}  // namespace

std::vector<Backend::Refused> Backend::Isolate(Policy& base, const HostFacts& facts,
                                               const Failure& refusal) {
  const auto& pending = session_->pending;
  std::vector<Refused> refused;
  bool host_took_one = false;
  bool base_tried = false;
  // Applies the changes [first, last) that still stand on top of `base`; the host's refusal,
  // or nothing when it took them (or nothing was left to apply).
  const auto attempt = [&](std::size_t first, std::size_t last) -> std::optional<Failure> {
    PolicyEditor editor(base);
    for (std::size_t i = first; i < last; ++i) {
      const bool out = std::any_of(refused.begin(), refused.end(),
                                   [&](const Refused& r) { return r.index == i; });
      if (!out) Replay(editor, pending[i].mutate);
    }
    Policy candidate = editor.Snapshot();
    if (candidate == base) return std::nullopt;
    try {
      projection_->Apply(&base, candidate, facts);
    } catch (const Failure& failure) {
      // A host that refuses what it already holds refuses any change: no change is to blame.
      // Only a host that took none of them yet can be one; looked at once.
      if (!host_took_one && !base_tried) {
        base_tried = true;
        try {
          projection_->Apply(&base, base, facts);
        } catch (const Failure&) {
          throw refusal;
        }
      }
      return failure;
    }
    base = std::move(candidate);
    host_took_one = true;
    return std::nullopt;
  };
  // [first, last), at least two changes, was refused with `why` on top of `base`: halves
  // down to the changes to blame. When the first half is taken, the second is refused on top
  // of it without being tried again: that is what the host just refused.
  std::function<void(std::size_t, std::size_t, const Failure&)> halve;
  // Tries the changes in runs that double while the host takes them and fall back to one after
  // a refusal: a host that refuses every change costs one apply per change, one that refuses
  // a few costs a few applies per refused change.
  const auto gallop = [&](std::size_t first, std::size_t last) {
    std::size_t run = 1;
    for (std::size_t i = first; i < last;) {
      const std::size_t end = std::min(last, i + run);
      if (const auto why = attempt(i, end)) {
        if (end - i == 1) {
          refused.push_back(Refused{i, *why});
        } else {
          halve(i, end, *why);
        }
        run = 1;
      } else {
        run *= 2;
      }
      i = end;
    }
  };
  halve = [&](std::size_t first, std::size_t last, const Failure& why) {
    const std::size_t middle = first + (last - first) / 2;
    if (const auto first_half = attempt(first, middle)) {
      if (middle - first == 1) {
        refused.push_back(Refused{first, *first_half});
      } else {
        halve(first, middle, *first_half);
      }
      gallop(middle, last);
    } else if (last - middle == 1) {
      refused.push_back(Refused{middle, why});
    } else {
      halve(middle, last, why);
    }
  };
  gallop(0, pending.size());
  std::sort(refused.begin(), refused.end(),
            [](const Refused& a, const Refused& b) { return a.index < b.index; });
  return refused;
}

void Backend::Commit(const std::string& what, bool in_change) {
  Session& session = *session_;
  const auto started = std::chrono::steady_clock::now();
  const std::size_t count = session.pending.size();
  // What a failure of all of them takes back beyond the change it comes in.
  std::string undone;
  if (in_change && count == 2) {
    undone = "; the change before it, not yet applied, was taken back with it";
  } else if (in_change && count > 2) {
    undone = "; the " + std::to_string(count - 1) +
             " changes before it, not yet applied, were taken back with it";
  }
  const auto take_back = [&] {
    session.editor = PolicyEditor(session.committed);
    session.pending.clear();
  };
  Policy after = session.editor.Snapshot();
  HostFacts facts;
  std::vector<Refused> refused;
  Policy isolated;  // what the host holds after the refused changes were found
  try {
    facts = Facts({&session.committed, &after});
    try {
      projection_->Apply(&session.committed, after, facts);
    } catch (const Failure& failure) {
      if (count < 2) throw;
      isolated = session.committed;
      refused = Isolate(isolated, facts, failure);
    }
  } catch (const Failure& failure) {
    take_back();
    throw Failure(failure.number(), failure.description() + " (while " + what + undone + ")");
  }
  // What the host holds now, change by change: the refused ones out, and with them any change
  // that no longer applies without them.
  std::vector<Refused> out;
  if (!refused.empty()) {
    PolicyEditor replayed(session.committed);
    for (std::size_t i = 0; i < count; ++i) {
      const auto r = std::find_if(refused.begin(), refused.end(),
                                  [&](const Refused& x) { return x.index == i; });
      if (r != refused.end()) {
        out.push_back(Refused{
            i, Failure(r->why.number(),
                       "the " + projection_->Name() + " refused it: " + r->why.description())});
      } else if (!Replay(replayed, session.pending[i].mutate)) {
        out.push_back(Refused{
            i, Failure(error::kUnspecified, "it no longer applies without the changes the " +
                                                projection_->Name() + " refused")});
      }
    }
    after = replayed.Snapshot();
  }
  if (!refused.empty() && !(after == isolated)) {
    // Replaying gave what the halves gave; should it ever not, the host follows the store.
    try {
      projection_->Apply(&isolated, after, facts);
    } catch (const Failure& failure) {
      take_back();
      throw Failure(failure.number(), failure.description() + " (while " + what + undone + ")");
    }
  }
  last_.reset();
  try {
    std::string written = SerializePolicy(after);
    store_.WriteText(written);
    last_ = Written{std::move(written), after};
  } catch (const Failure& failure) {
    // Put the host back in step with the store we did not replace.
    std::string outcome = "the firewall was left as it was";
    try {
      projection_->Apply(&after, session.committed, facts);
    } catch (const Failure& again) {
      outcome = "the " + projection_->Name() + " could not be put back: " + again.description();
    }
    take_back();
    throw Failure(failure.number(),
                  failure.description() + " (while " + what + "; " + outcome + undone + ")");
  }
  const std::vector<Pending> pending = std::move(session.pending);
  session.pending.clear();
  if (!out.empty()) session.editor = PolicyEditor(after);
  session.committed = std::move(after);
  session.committed_in_call = true;
  ++changes_;
  // Commits cost what the whole policy is worth; spacing them by what they take keeps their
  // share of a long call's time bounded, and so the cost of each change flat.
  const auto finished = std::chrono::steady_clock::now();
  session.commit_time += finished - started;
  session.next_commit = commit_interval_.count() == 0
                            ? finished
                            : finished + std::max<std::chrono::steady_clock::duration>(
                                             commit_interval_, 4 * (finished - started));
  // Changes already reported done are told; the one this commit came in fails.
  std::optional<Failure> own;
  for (const auto& [index, why] : out) {
    if (in_change && index + 1 == count) {
      own = Failure(why.number(), why.description() + " (while " + pending[index].what + ")");
      continue;
    }
    Tell("the firewall's change \"" + pending[index].what +
         "\", reported done, was taken back: " + why.description());
  }
  if (own) throw *own;
}

void Backend::Finish() noexcept {
  if (!session_) return;
  if (!session_->pending.empty()) {
    const std::size_t pending = session_->pending.size();
    try {
      Commit("applying the last " + std::to_string(pending) +
                 (pending == 1 ? " change" : " changes") + " of this call to the firewall",
             false);
    } catch (const Failure& failure) {
      Tell("the firewall's last changes of this call could not be applied and were taken back: " +
           failure.description() + ". The firewall store " + store_.path().string() +
           " holds what it held before them");
    } catch (...) {
      Tell("the firewall's last changes of this call could not be applied and were taken back");
    }
  }
  session_.reset();
}

void Backend::Tell(const std::string& line) {
  if (notices_ != nullptr) {
    try {
      notices_->PassedOver(line);
      return;
    } catch (...) {
    }
  }
  // Changes that were reported done and then taken back must reach someone.
  std::fputs(("portwright: " + line + "\n").c_str(), stderr);
}

std::string Backend::Keep() {
  const std::string what = "keeping the " + projection_->Name() + " in step with the store";
  CheckMayChange(what);
  std::optional<PolicyStore::Lock> lock;
  Policy policy;
  if (session_) {
    // A call of this process is changing the firewall: it holds the lock and knows the store.
    if (!session_->pending.empty()) Commit(what, false);
    policy = session_->committed;
  } else {
    // Checked before locking, which would make the store's folder.
    std::error_code ignored;
    if (!std::filesystem::exists(store_.path(), ignored)) return {};
    lock.emplace(Context(what, [&] { return store_.LockExclusive(); }));
    const auto text = Context(what, [&] { return store_.ReadText(); });
    if (!text) return {};
    policy = last_ && *text == last_->text
                 ? last_->policy
                 : Context(what, [&] { return ParsePolicy(*text, store_.path().string()); });
  }
  const HostFacts facts = Context(what, [&] { return Facts({&policy}); });
  const std::string differs = Context(what, [&] { return projection_->Difference(policy, facts); });
  if (differs.empty()) return {};
  // What the host holds is not what we last applied, so nothing of it is taken on trust.
  Context(what, [&] {
    projection_->Apply(nullptr, policy, facts);
    return 0;
  });
  return "applied the firewall store " + store_.path().string() + " to the " + projection_->Name() +
         " again: " + differs;
}

void Backend::BeginCall() {
  if (depth_++ > 0) return;
  projection_->BeginCall();
  reads_ = 0;
  changes_ = 0;
}

void Backend::EndCall() noexcept {
  if (depth_ == 0 || --depth_ > 0) return;
  Finish();
  if (notices_ == nullptr || (reads_ == 0 && changes_ == 0)) return;
  try {
    // Looking at the kernel's tables needs the same privilege as changing them.
    if (!HasNetAdminCapability()) return;
    std::vector<std::string> lines = projection_->Advice();
    // A call that changed the firewall applied the store itself.
    if (changes_ == 0) {
      const std::string differs = Difference();
      if (!differs.empty()) lines.push_back(differs);
    }
    for (auto& line : lines) {
      if (told_.insert(line).second) notices_->Notice(line);
    }
  } catch (...) {
    // What was looked for is advice; the operation's own result stands either way.
  }
}

std::string Backend::Difference() const {
  const std::string path = store_.path().string();
  const auto text = store_.ReadText();
  if (!text) {
    // A store that does not exist was never applied, so the host should show nothing of ours.
    const std::string left = projection_->WithoutStore();
    if (left.empty()) return {};
    return left + ", but there is no firewall store " + path +
           ": the query reports an empty firewall, not what the host does. It was left by a "
           "Portwright with another store, or the store was removed; run portwright CONFIG as "
           "root to replace it with what the configuration lists";
  }
  const Policy policy = ParsePolicy(*text, path);
  const std::string differs = projection_->Difference(policy, Facts({&policy}));
  if (differs.empty()) return {};
  return differs + "; the query reports the firewall store " + path +
         ". To apply the store again, run as root portwright-cli keep (it changes only what "
         "differs, through " +
         projection_->Name() + ")";
}

}  // namespace portwright::fw
