#include "app/host/host_firewall.h"
#include "firewall/linux/firewall_linux.h"
#include "firewall/linux/firewall_linux_options.h"
#include "firewall/linux/host_projection.h"
#include "firewall/linux/policy_store.h"

#ifndef PORTWRIGHT_FIREWALL_STORE
#define PORTWRIGHT_FIREWALL_STORE "/var/lib/portwright/firewall.xml"
#endif

namespace portwright {

namespace {

// Our own table, or firewalld or ufw where one of them filters the host, chosen again at
// every manager creation.
std::unique_ptr<fw::Projection> HostProjection(Notices* notices, Notices* warnings) {
  return fw::CreateHostProjection(
      {.applier = nullptr,
       .boot_file = fw::PolicyStore(PORTWRIGHT_FIREWALL_STORE).RulesetPath(),
       .firewalld_record = fw::PolicyStore(PORTWRIGHT_FIREWALL_STORE).FirewalldRecordPath(),
       .notices = notices,
       .warnings = warnings,
       .detect = nullptr});
}

}  // namespace

std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* notices) {
  return CreateLinuxFirewall(LinuxFirewallOptions{.store_path = PORTWRIGHT_FIREWALL_STORE,
                                                  .applier = nullptr,
                                                  .notices = notices,
                                                  .projection = HostProjection(notices, notices)});
}

std::unique_ptr<FirewallFactory> OpenHostFirewallReadOnly() {
  return CreateLinuxFirewall(LinuxFirewallOptions{.store_path = PORTWRIGHT_FIREWALL_STORE,
                                                  .applier = nullptr,
                                                  .read_only = true,
                                                  .projection = HostProjection(nullptr, nullptr)});
}

void CheckHostFirewallChange() {
  CheckLinuxFirewallChange(PORTWRIGHT_FIREWALL_STORE);
}

std::string KeepHostFirewall(Notices* warnings) {
  // The same choice as a manager's: on a firewalld or ufw host, keeping must not install
  // our own table.
  return KeepLinuxFirewall(LinuxFirewallOptions{.store_path = PORTWRIGHT_FIREWALL_STORE,
                                                .applier = nullptr,
                                                .projection = HostProjection(nullptr, warnings)});
}

// One ruleset: nothing to name.
std::string HostFirewallProfilesLine() {
  return {};
}

}  // namespace portwright
