#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "firewall/firewall_objects.h"

namespace portwright {

// The host firewall on Linux: a policy store at `store_path` projected onto the kernel as
// the nftables table `inet portwright`.
std::unique_ptr<FirewallFactory> CreateLinuxFirewall(const std::filesystem::path& store_path);

// The same firewall opened only to be read: every change is refused before it locks, applies
// or writes anything. (Reading never does, in either opening.)
std::unique_ptr<FirewallFactory> OpenLinuxFirewallReadOnly(const std::filesystem::path& store_path);

// Throws the Failure that a change of that firewall would meet for want of privilege (no
// CAP_NET_ADMIN, a store folder that cannot be written or made), changing nothing.
void CheckLinuxFirewallChange(const std::filesystem::path& store_path);

// Keeps the host firewall in step with the store, for `keep`: when it does not show what the store
// describes for the host as it is now (programs' listening ports resolved again), applies the store
// again; the store itself is not changed, and nothing is written when all is in step. Returns what
// was applied and why (empty when nothing was). Throws Failure (what failed and why) when it could
// not; needs CAP_NET_ADMIN. A store that does not exist yet gives empty (never configured).
std::string KeepLinuxFirewall(const std::filesystem::path& store_path);

}  // namespace portwright
