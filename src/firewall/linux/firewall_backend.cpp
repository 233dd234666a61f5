#include "firewall/linux/firewall_backend.h"

#include <initializer_list>
#include <set>

#include "core/failure.h"
#include "firewall/linux/host_interfaces.h"
#include "firewall/linux/listening_sockets.h"
#include "firewall/linux/nft_inspect.h"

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

Backend::Backend(std::filesystem::path store_path, std::shared_ptr<RulesetApplier> applier,
                 bool read_only, Notices* notices)
    : store_(std::move(store_path)),
      applier_(std::move(applier)),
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
    ++changes_;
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

void Backend::BeginCall() {
  reads_ = 0;
  changes_ = 0;
}

void Backend::EndCall() noexcept {
  if (notices_ == nullptr || (reads_ == 0 && changes_ == 0)) return;
  try {
    // Listing the kernel's tables needs the same privilege as changing them.
    if (!HasNetAdminCapability()) return;
    const KernelView kernel = InspectRuleset(ListKernelRuleset());
    std::vector<std::string> lines;
    for (const auto& other : kernel.dropping) {
      lines.push_back(
          "another firewall filters incoming traffic: nftables table " + other.family + " " +
          other.table + ", chain " + other.chain + " on the input hook (" + other.why +
          "). A packet must be accepted by every such chain, so a port or program that "
          "Portwright opens stays closed unless that firewall lets it in too (firewalld: "
          "firewall-cmd --add-port=PORT/PROTOCOL; ufw: ufw allow PORT/PROTOCOL)");
    }
    // A call that changed the firewall applied the store itself.
    if (changes_ == 0) {
      std::error_code ignored;
      const bool stored = std::filesystem::exists(store_.path(), ignored);
      const Policy policy = store_.Read();
      const Ruleset expected = RenderTable(policy, Facts({&policy}));
      std::string differs;
      if (!kernel.has_our_table) {
        if (stored)
          differs = "the kernel holds no table " + std::string(kTableFamily) + " " + kTableName;
      } else if (kernel.fingerprint != expected.Fingerprint() ||
                 kernel.port_sets != expected.port_sets) {
        differs = "the kernel's table " + std::string(kTableFamily) + " " + kTableName +
                  " is not the one that the store describes for this host now (changed by "
                  "another program, or the host's interfaces or listening programs changed "
                  "since it was applied)";
      }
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

}  // namespace portwright::fw
