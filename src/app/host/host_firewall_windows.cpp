#include "app/host/host_firewall.h"
#include "firewall/windows/com_support.h"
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

std::string HostFirewallProfilesLine() {
  const std::string profiles =
      ActiveFirewallProfiles([](REFCLSID clsid, REFIID iid, void** object) -> HRESULT {
        com::EnterApartment();
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
      });
  if (profiles.empty()) return {};
  return "the firewall's current profile, which this query lists: " + profiles +
         " (Windows keeps one set of settings per kind of network)";
}

}  // namespace portwright
