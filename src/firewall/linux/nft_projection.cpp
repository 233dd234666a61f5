#include <optional>

#include "core/failure.h"
#include "core/file_io.h"
#include "firewall/linux/nft_inspect.h"
#include "firewall/linux/projection.h"

namespace portwright::fw {
namespace {

std::string TableText() {
  return std::string(kTableFamily) + " " + kTableName;
}

class NftablesProjection final : public Projection {
 public:
  NftablesProjection(std::shared_ptr<RulesetApplier> applier, std::filesystem::path boot_file)
      : applier_(std::move(applier)), boot_file_(std::move(boot_file)) {}

  std::string Name() const override { return "nftables table " + TableText(); }

  void Apply(const Policy* before, const Policy& after, const HostFacts& facts) override {
    std::optional<Ruleset> from;
    if (before != nullptr) {
      // Rendering costs what the whole policy is worth; the table last applied is at hand.
      from = last_ && last_->facts == facts && last_->policy == *before
                 ? last_->table
                 : RenderTable(*before, facts);
    }
    last_.reset();
    Ruleset to = RenderTable(after, facts);
    const std::string batch = ReplaceBatch(to);
    // Changing set elements costs what the change is worth, where replacing the table costs
    // what the whole table is. The kernel refuses the update unless it holds `from`, which
    // a flush, a crashed process or host facts older than ours may have left otherwise:
    // then the table is replaced after all.
    bool updated = false;
    if (from) {
      if (const auto update = UpdateBatch(*from, to)) {
        try {
          applier_->Apply(*update);
          updated = true;
        } catch (const Failure&) {
        }
      }
    }
    if (!updated) applier_->Apply(batch);
    try {
      WriteFileAtomically(boot_file_.string(), batch,
                          AtomicWriteOptions{.mode = 0644, .flush_folder = false});
    } catch (const Failure& failure) {
      // A table that the boot file would not bring back is not kept.
      std::string outcome = "; the kernel's table was left as it was";
      if (from) {
        try {
          applier_->Apply(ReplaceBatch(*from));
        } catch (const Failure& again) {
          outcome = "; the kernel's table could not be put back: " + again.description();
        }
      } else {
        outcome = "; the kernel's table was applied all the same";
      }
      throw Failure(failure.number(), failure.description() + outcome);
    }
    last_ = Applied{after, facts, std::move(to)};
  }

  std::string Difference(const Policy& policy, const HostFacts& facts) override {
    const KernelView kernel = InspectRuleset(ListKernelRuleset());
    if (!kernel.has_our_table) return "the kernel holds no table " + TableText();
    const Ruleset expected = RenderTable(policy, facts);
    // The fingerprint vouches for the rules' content; the outline catches rules and chains that
    // others added to or took from our table, which leave the fingerprint element in place.
    if (kernel.fingerprint != expected.Fingerprint() || kernel.port_sets != expected.port_sets ||
        kernel.outline != expected.outline) {
      return "the kernel's table " + TableText() +
             " is not the one that the store describes for this host now (changed by another "
             "program, or the host's interfaces or listening programs changed since it was "
             "applied)";
    }
    return {};
  }

  std::string WithoutStore() override {
    if (!InspectRuleset(ListKernelRuleset()).has_our_table) return {};
    return "the kernel holds the table " + TableText();
  }

  std::vector<std::string> Advice() override {
    std::vector<std::string> lines;
    for (const auto& other : InspectRuleset(ListKernelRuleset()).dropping) {
      lines.push_back(
          "another firewall filters incoming traffic: nftables table " + other.family + " " +
          other.table + ", chain " + other.chain + " on the input hook (" + other.why +
          "). A packet must be accepted by every such chain, so a port or program that "
          "Portwright opens stays closed unless that firewall lets it in too (firewalld: "
          "firewall-cmd --add-port=PORT/PROTOCOL; ufw: ufw allow PORT/PROTOCOL)");
    }
    return lines;
  }

 private:
  std::shared_ptr<RulesetApplier> applier_;
  std::filesystem::path boot_file_;
  // What this process last applied, so that the next update need not render it again.
  struct Applied {
    Policy policy;
    HostFacts facts;
    Ruleset table;
  };
  std::optional<Applied> last_;
};

}  // namespace

std::unique_ptr<Projection> CreateNftablesProjection(std::shared_ptr<RulesetApplier> applier,
                                                     std::filesystem::path boot_file) {
  return std::make_unique<NftablesProjection>(std::move(applier), std::move(boot_file));
}

}  // namespace portwright::fw
