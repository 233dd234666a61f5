#pragma once

#include <filesystem>
#include <memory>

#include "firewall/firewall_objects.h"
#include "firewall/linux/nft_apply.h"

namespace portwright {

// The Linux firewall with its parts chosen by the caller.
struct LinuxFirewallOptions {
  std::filesystem::path store_path;
  std::shared_ptr<fw::RulesetApplier> applier;  // the kernel when null
  // Opened only to be read: creating a manager refreshes nothing, and every change is
  // refused before it locks, applies or writes anything.
  bool read_only = false;
};

// As CreateLinuxFirewall(store_path), with the given parts.
std::unique_ptr<FirewallFactory> CreateLinuxFirewall(LinuxFirewallOptions options);

}  // namespace portwright
