/*
 * Gives the Linux firewall backend's four entry points to the rest of the program, each working on
 * the same store file. Opening for changes also hands over the notices; the others need only the
 * path.
 */
#include "app/host_firewall.h"
#include "firewall/linux/firewall_linux.h"
#include "firewall/linux/firewall_linux_options.h"

#ifndef PORTWRIGHT_FIREWALL_STORE
// A build may define another path. host_platform.cpp holds the same default separately, so a
// change belongs in both.
#define PORTWRIGHT_FIREWALL_STORE "/var/lib/portwright/firewall.xml"
#endif

namespace portwright {

std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* notices) {
  return CreateLinuxFirewall(LinuxFirewallOptions{
      .store_path = PORTWRIGHT_FIREWALL_STORE, .applier = nullptr, .notices = notices});
}

std::unique_ptr<FirewallFactory> OpenHostFirewallReadOnly() {
  return OpenLinuxFirewallReadOnly(PORTWRIGHT_FIREWALL_STORE);
}

void CheckHostFirewallChange() {
  CheckLinuxFirewallChange(PORTWRIGHT_FIREWALL_STORE);
}

std::string KeepHostFirewall() {
  return KeepLinuxFirewall(PORTWRIGHT_FIREWALL_STORE);
}

}  // namespace portwright
