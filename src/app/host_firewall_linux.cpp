#include "app/host_firewall.h"
#include "firewall/linux/firewall_linux.h"

#ifndef PORTWRIGHT_FIREWALL_STORE
#define PORTWRIGHT_FIREWALL_STORE "/var/lib/portwright/firewall.xml"
#endif

namespace portwright {

std::unique_ptr<FirewallFactory> CreateHostFirewall() {
  return CreateLinuxFirewall(PORTWRIGHT_FIREWALL_STORE);
}

}  // namespace portwright
