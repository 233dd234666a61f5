#include "app/host/host_firewall.h"
#include "firewall/windows/firewall_windows.h"

namespace portwright {

std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* notices) {
  return CreateWindowsFirewall(notices);
}

// The plan's recording layer only reads through the system's objects, so they serve as they
// are; whether a change would be refused for want of rights the probe below tells.
std::unique_ptr<FirewallFactory> OpenHostFirewallReadOnly() {
  return CreateWindowsFirewall();
}

void CheckHostFirewallChange() {
  CheckWindowsFirewallChange();
}

// The system keeps its firewall's exceptions itself, and programs' exceptions apply without
// being resolved to ports.
std::string KeepHostFirewall(Notices* /*warnings*/) {
  return {};
}

}  // namespace portwright
