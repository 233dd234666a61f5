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
};

// As CreateLinuxFirewall(store_path), with the given parts.
std::unique_ptr<FirewallFactory> CreateLinuxFirewall(LinuxFirewallOptions options);

}  // namespace portwright
