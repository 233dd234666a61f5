#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/notices.h"
#include "firewall/firewall_objects.h"
#include "firewall/linux/nft_apply.h"
#include "firewall/linux/projection.h"

namespace portwright {

// The Linux firewall with its parts chosen by the caller.
struct LinuxFirewallOptions {
  std::filesystem::path store_path;
  std::shared_ptr<fw::RulesetApplier> applier;  // the kernel when null
  // Opened only to be read: every change is refused before it locks, applies or writes
  // anything. (Reading never writes, read-only or not.)
  bool read_only = false;
  // Hears of other tables that filter incoming traffic and of a kernel table that differs
  // from the store; none, and nothing is looked for.
  Notices* notices = nullptr;
  // How the policy reaches the host; the nftables table through `applier` when null.
  std::unique_ptr<fw::Projection> projection = nullptr;
  // Within one operation call, changes after the first are committed to the host and the store
  // together once this long has passed since the last commit, and at the end of the call: a
  // crash loses at most the changes since the last commit. Zero commits each change at once.
  std::chrono::milliseconds commit_interval = std::chrono::milliseconds(250);
  // Before that, while a call's commits have taken less than this in all, each change is
  // committed at once, so that in a short call every change the host or the disk refuses
  // fails on its own. Zero gathers every change after the first.
  std::chrono::milliseconds commit_at_once = std::chrono::milliseconds(100);
};

// As CreateLinuxFirewall(store_path), with the given parts.
std::unique_ptr<FirewallFactory> CreateLinuxFirewall(LinuxFirewallOptions options);

// As KeepLinuxFirewall(store_path), with the given parts (`read_only` refuses).
std::string KeepLinuxFirewall(LinuxFirewallOptions options);

}  // namespace portwright
