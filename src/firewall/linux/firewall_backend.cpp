#include "firewall/linux/firewall_backend.h"

#include <initializer_list>
#include <set>

#include "core/failure.h"
#include "firewall/linux/host_interfaces.h"
#include "firewall/linux/listening_sockets.h"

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

Backend::Backend(std::filesystem::path store_path, std::shared_ptr<RulesetApplier> applier)
    : store_(std::move(store_path)), applier_(std::move(applier)) {}

Policy Backend::Read() const {
  return store_.Read();
}

void Backend::Change(const std::string& what, const std::function<void(Policy&)>& mutate) {
  if (!HasNetAdminCapability()) {
    throw Failure(error::kAccessDenied,
                  "access denied: " + what + " needs CAP_NET_ADMIN; run Portwright as root");
  }
  auto lock = Context(what, [&] { return store_.LockExclusive(); });
  const auto text = Context(what, [&] { return store_.ReadText(); });
  // Parsing and rendering cost what the whole store is worth; when the store is still the
  // text this process wrote, what came of that text is already at hand.
  const bool known = last_ && text && *text == last_->text;
  if (!known) last_.reset();
  const Policy before = known ? last_->policy : Context(what, [&] {
    return text ? ParsePolicy(*text, store_.path().string()) : DefaultPolicy();
  });
  Policy after = before;
  mutate(after);
  const auto facts = Context(what, [&] { return Facts({&before, &after}); });
  const Ruleset from = known && last_->facts == facts ? last_->table : RenderTable(before, facts);
  Ruleset to = RenderTable(after, facts);
  const std::string batch = ReplaceBatch(to);
  // Changing set elements costs what the change is worth, where replacing the table costs
  // what the whole table is. The kernel refuses the update unless it holds `from`, which
  // a flush, a crashed process or host facts older than ours may have left otherwise:
  // then the table is replaced after all.
  bool updated = false;
  if (const auto update = UpdateBatch(from, to)) {
    try {
      applier_->Apply(*update);
      updated = true;
    } catch (const Failure&) {
    }
  }
  if (!updated) {
    Context(what, [&] {
      applier_->Apply(batch);
      return 0;
    });
  }
  last_.reset();
  try {
    store_.WriteRuleset(batch);
    std::string written = SerializePolicy(after);
    store_.WriteText(written);
    last_ = Written{std::move(written), std::move(after), facts, std::move(to)};
  } catch (const Failure& failure) {
    // Put the kernel and the boot file back in step with the store we did not replace.
    try {
      const std::string old_batch = ReplaceBatch(from);
      applier_->Apply(old_batch);
      store_.WriteRuleset(old_batch);
    } catch (const Failure&) {
    }
    throw Failure(failure.number(),
                  failure.description() + " (while " + what + "; the firewall was left as it was)");
  }
}

// Without the privilege to change the firewall there is nothing to refresh, and queries still
// work. Without a store nothing was ever configured: a query must not create files or a table.
void Backend::Refresh() {
  const std::string what = "refreshing the firewall";
  if (!HasNetAdminCapability()) return;
  std::error_code ignored;
  if (!std::filesystem::exists(store_.path(), ignored)) return;
  std::optional<PolicyStore::Lock> lock;
  try {
    lock.emplace(store_.LockExclusive());
  } catch (const Failure& failure) {
    if (failure.number() == error::kAccessDenied) return;
    throw Failure(failure.number(), failure.description() + " (while " + what + ")");
  }
  const Policy policy = Context(what, [&] { return store_.Read(); });
  const std::string batch = Context(what, [&] { return RenderRuleset(policy, Facts({&policy})); });
  Context(what, [&] {
    applier_->Apply(batch);
    store_.WriteRuleset(batch);
    return 0;
  });
}

}  // namespace portwright::fw
