#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/notices.h"
#include "firewall/linux/nft_apply.h"
#include "firewall/linux/projection.h"

// The projection that suits the host, chosen again at the start of every operation call: a
// host that another firewall already filters takes our entries through that firewall, since
// a packet must pass every input chain and our table's accepts never get past its drops.
namespace portwright::fw {

enum class HostFirewallKind { kNftables, kFirewalld, kUfw };

// Which firewall filters this host's network namespace now: firewalld when its table (its
// nftables backend) or its chains (its iptables backend through iptables-nft) are in the
// namespace's ruleset and its name is owned on the system bus, else ufw when its chains are
// there and it says it is active, else firewalld when it says that its backend is iptables and
// its chain is in the namespace's legacy iptables, else none but ours. Without CAP_NET_ADMIN
// the ruleset cannot be read: ours.
HostFirewallKind DetectHostFirewall();

struct HostProjectionParts {
  std::shared_ptr<RulesetApplier> applier;  // our table's; the kernel when null
  std::filesystem::path boot_file;          // our table's boot restore file
  // Where firewalld's projection records what it opened at run time; empty: in memory only.
  std::filesystem::path firewalld_record;
  // Hears which firewall takes our entries: as news when another one does or the choice
  // changes, as a detail when it is our own table from the start.
  Notices* notices = nullptr;
  // Hears what the chosen firewall warns of (a rule of someone else's that names our
  // profiles); standard error when null.
  Notices* warnings = nullptr;
  // Tells which firewall filters the host; DetectHostFirewall when empty.
  std::function<HostFirewallKind()> detect;
};

std::unique_ptr<Projection> CreateHostProjection(HostProjectionParts parts);

}  // namespace portwright::fw
