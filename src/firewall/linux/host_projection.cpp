#include "firewall/linux/host_projection.h"

#include <filesystem>

#include "core/failure.h"
#include "core/file_io.h"
#include "firewall/linux/child_process.h"
#include "firewall/linux/firewalld_projection.h"
#include "firewall/linux/nft_inspect.h"
#include "firewall/linux/nft_ruleset.h"
#include "firewall/linux/ufw_projection.h"

namespace portwright::fw {
namespace {

// The chain through which firewalld's iptables backend sends incoming packets to its zones.
constexpr const char* kFirewalldChain = "INPUT_ZONES";

// Whether this network namespace's legacy iptables (not nftables' view of them) hold the
// chain in their filter table.
bool LegacyIptablesChainExists(const std::string& chain) {
  constexpr const char* kLegacy = "/usr/sbin/iptables-legacy";
  std::error_code ignored;
  if (!std::filesystem::exists(kLegacy, ignored)) return false;
  try {
    return RunChild({kLegacy, "-w", "5", "-n", "-L", chain},
                    {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}, std::chrono::seconds(10))
               .status == 0;
  } catch (const Failure&) {
    return false;
  }
}

// Adding first, so that deleting cannot fail on a host without our table.
std::string RemoveTableBatch() {
  const std::string table = std::string(R"({"table":{"family":")") + kTableFamily +
                            R"(","name":")" + kTableName + R"("}})";
  return R"({"nftables":[{"add":)" + table + R"(},{"delete":)" + table + "}]}";
}

class HostProjection final : public Projection {
 public:
  explicit HostProjection(HostProjectionParts parts) : parts_(std::move(parts)) {
    if (!parts_.applier) parts_.applier = CreateNftablesApplier();
    if (!parts_.detect) parts_.detect = DetectHostFirewall;
  }

  std::string Name() const override { return current_ ? current_->Name() : "host firewall"; }

  void BeginCall() override { chosen_ = false; }

  void Apply(const Policy* before, const Policy& after, const HostFacts& facts) override {
    Projection& p = Current();
    if (kind_ != HostFirewallKind::kNftables && !retired_) {
      RetireOurTable();
      retired_ = true;
    }
    p.Apply(before, after, facts);
  }
  std::string Difference(const Policy& policy, const HostFacts& facts) override {
    return Current().Difference(policy, facts);
  }
  std::string WithoutStore() override { return Current().WithoutStore(); }
  std::optional<bool> HostFiltering() override { return Current().HostFiltering(); }
  std::vector<std::string> Advice() override { return Current().Advice(); }

 private:
  Projection& Current() {
    if (chosen_ && current_) return *current_;
    const HostFirewallKind kind = parts_.detect();
    if (!current_ || kind != kind_) {
      // Our own table is what a plain nftables host expects; another firewall taking the
      // entries, or a change of firewall while the program runs, is news.
      const bool news = kind != HostFirewallKind::kNftables || current_ != nullptr;
      switch (kind) {
        case HostFirewallKind::kFirewalld:
          current_ = CreateFirewalldProjection(parts_.firewalld_record);
          break;
        case HostFirewallKind::kUfw:
          current_ = CreateUfwProjection(parts_.warnings);
          break;
        case HostFirewallKind::kNftables:
          current_ = CreateNftablesProjection(parts_.applier, parts_.boot_file);
          break;
      }
      kind_ = kind;
      retired_ = false;
      if (parts_.notices != nullptr) {
        if (news) {
          parts_.notices->Notice(Told());
        } else {
          parts_.notices->Detail(Told());
        }
      }
    }
    chosen_ = true;
    return *current_;
  }

  std::string Told() const {
    switch (kind_) {
      case HostFirewallKind::kFirewalld:
        return "firewall backend: firewalld (it filters this host; Portwright's entries are its "
               "services portwright and portwright-local)";
      case HostFirewallKind::kUfw:
        return "firewall backend: ufw (it filters this host; Portwright's entries are its rules "
               "of the application profiles portwright-*)";
      case HostFirewallKind::kNftables:
        break;
    }
    return "firewall backend: nftables table inet portwright";
  }

  // While another firewall filters the host, our table would only drop what that firewall
  // lets in (the administrator's own openings among it), and the boot file must not bring it
  // back at the next start.
  void RetireOurTable() {
    const std::string batch = RemoveTableBatch();
    parts_.applier->Apply(batch);
    if (!parts_.boot_file.empty()) {
      WriteFileAtomically(parts_.boot_file.string(), batch, {.mode = 0644, .flush_folder = false});
    }
  }

  HostProjectionParts parts_;
  std::unique_ptr<Projection> current_;
  HostFirewallKind kind_ = HostFirewallKind::kNftables;
  bool chosen_ = false;
  bool retired_ = false;  // our table is gone since the current choice
};

}  // namespace

HostFirewallKind DetectHostFirewall() {
  // What this network namespace's ruleset holds decides: the system bus and ufw's files are
  // shared with other namespaces (containers, tests), whose firewall is not ours to change.
  std::string listing;
  try {
    listing = ListKernelRuleset();
  } catch (const Failure&) {
    return HostFirewallKind::kNftables;
  }
  const bool firewalld_table = listing.find("\"firewalld\"") != std::string::npos;
  // firewalld's iptables backend has no table of its own; through iptables-nft its chains show.
  const bool firewalld_chains =
      listing.find("\"" + std::string(kFirewalldChain) + "\"") != std::string::npos;
  const bool ufw_chains = listing.find("\"ufw-user-input\"") != std::string::npos;
  if ((firewalld_table || firewalld_chains) && FirewalldRunning())
    return HostFirewallKind::kFirewalld;
  if (ufw_chains && UfwActive()) return HostFirewallKind::kUfw;
  // Through iptables-legacy nothing of it shows in this ruleset: firewalld's own word on its
  // backend, and its chain in this namespace's legacy tables, do.
  if (const auto backend = FirewalldBackend();
      backend && *backend == "iptables" && LegacyIptablesChainExists(kFirewalldChain)) {
    return HostFirewallKind::kFirewalld;
  }
  return HostFirewallKind::kNftables;
}

std::unique_ptr<Projection> CreateHostProjection(HostProjectionParts parts) {
  return std::make_unique<HostProjection>(std::move(parts));
}

}  // namespace portwright::fw
