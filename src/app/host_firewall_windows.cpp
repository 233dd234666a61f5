/*
 * Hands out the Windows firewall backend, which takes no notices here.
 */
#include "app/host_firewall.h"
#include "firewall/windows/firewall_windows.h"

namespace portwright {

std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* /*notices*/) {
  return CreateWindowsFirewall();
}

}  // namespace portwright
