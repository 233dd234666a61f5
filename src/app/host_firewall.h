#pragma once

#include <memory>

#include "core/notices.h"
#include "firewall/firewall_objects.h"

namespace portwright {

// This host's firewall backend (host_firewall_linux.cpp, host_firewall_windows.cpp).
// `notices` (may be null) hears what the backend notices beyond the result documents.
std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* notices);

}  // namespace portwright
