#pragma once

#include <filesystem>
#include <memory>

#include "firewall/firewall_objects.h"

namespace portwright {

// The host firewall on Linux: a policy store at `store_path` projected onto the kernel as
// the nftables table `inet portwright`.
std::unique_ptr<FirewallFactory> CreateLinuxFirewall(const std::filesystem::path& store_path);

}  // namespace portwright
