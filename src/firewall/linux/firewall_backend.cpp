#include "firewall/linux/firewall_backend.h"

#include <initializer_list>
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
                 bool read_only, Notices* notices)
    : store_(std::move(store_path)),
      projection_(std::move(projection)),
      read_only_(read_only),
      notices_(notices) {}

Policy Backend::Read() const {
  ++reads_;
  return store_.Read();
}

void Backend::Change(const std::string& what, const std::function<void(Policy&)>& mutate) {
  if (read_only_) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " in a firewall opened only to be read");
  }
  if (!HasNetAdminCapability()) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " needs CAP_NET_ADMIN; run Portwright as root");
  }
  auto lock = Context(what, [&] { return store_.LockExclusive(); });
  const auto text = Context(what, [&] { return store_.ReadText(); });
  // Parsing costs what the whole store is worth; when the store is still the text this
  // process wrote, what came of that text is already at hand.
  const bool known = last_ && text && *text == last_->text;
  if (!known) last_.reset();
  const Policy before = known ? last_->policy : Context(what, [&] {
    return text ? ParsePolicy(*text, store_.path().string()) : DefaultPolicy();
  });
  Policy after = before;
  mutate(after);
  const auto facts = Context(what, [&] { return Facts({&before, &after}); });
  Context(what, [&] {
    projection_->Apply(&before, after, facts);
    return 0;
  });
  last_.reset();
  try {
    std::string written = SerializePolicy(after);
    store_.WriteText(written);
    last_ = Written{std::move(written), std::move(after)};
    ++changes_;
  } catch (const Failure& failure) {
    // Put the host back in step with the store we did not replace.
    std::string outcome = "the firewall was left as it was";
    try {
      projection_->Apply(&after, before, facts);
    } catch (const Failure& again) {
      outcome = "the " + projection_->Name() + " could not be put back: " + again.description();
    }
    throw Failure(failure.number(),
                  failure.description() + " (while " + what + "; " + outcome + ")");
  }
}

std::string Backend::Keep() {
  const std::string what = "keeping the " + projection_->Name() + " in step with the store";
  if (read_only_) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " in a firewall opened only to be read");
  }
  if (!HasNetAdminCapability()) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " needs CAP_NET_ADMIN; run Portwright as root");
  }
  // Checked before locking, which would make the store's folder.
  std::error_code ignored;
  if (!std::filesystem::exists(store_.path(), ignored)) return {};
  const auto lock = Context(what, [&] { return store_.LockExclusive(); });
  const auto text = Context(what, [&] { return store_.ReadText(); });
  if (!text) return {};
  const Policy policy = last_ && *text == last_->text ? last_->policy : Context(what, [&] {
    return ParsePolicy(*text, store_.path().string());
  });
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
  projection_->BeginCall();
  reads_ = 0;
  changes_ = 0;
}

void Backend::EndCall() noexcept {
  if (notices_ == nullptr || (reads_ == 0 && changes_ == 0)) return;
  try {
    // Looking at the kernel's tables needs the same privilege as changing them.
    if (!HasNetAdminCapability()) return;
    std::vector<std::string> lines = projection_->Advice();
    // A call that changed the firewall applied the store itself.
    if (changes_ == 0) {
      const std::string differs = Difference();
      if (!differs.empty()) {
        lines.push_back(differs + "; the query reports the firewall store " +
                        store_.path().string() +
                        ". To apply the store again, run as root a Portwright operation that "
                        "changes the firewall, such as portwright CONFIG, or nft -j -f " +
                        store_.RulesetPath().string() + " to restore the last table applied");
      }
    }
    for (auto& line : lines) {
      if (told_.insert(line).second) notices_->Notice(line);
    }
  } catch (...) {
    // What was looked for is advice; the operation's own result stands either way.
  }
}

std::string Backend::Difference() const {
  // A store that does not exist was never applied: there is nothing the host should show.
  const auto text = store_.ReadText();
  if (!text) return {};
  const Policy policy = ParsePolicy(*text, store_.path().string());
  return projection_->Difference(policy, Facts({&policy}));
}

}  // namespace portwright::fw
