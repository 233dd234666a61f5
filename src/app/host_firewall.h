#pragma once

#include <memory>

#include "firewall/firewall_objects.h"

namespace portwright {

// This host's firewall backend (host_firewall_linux.cpp, host_firewall_windows.cpp).
std::unique_ptr<FirewallFactory> CreateHostFirewall();

}  // namespace portwright
