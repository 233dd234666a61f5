#pragma once

#include <memory>
#include <string>

#include "core/notices.h"
#include "firewall/firewall_objects.h"

namespace portwright {

// This host's firewall backend (host_firewall_linux.cpp, host_firewall_windows.cpp).
// `notices` (may be null) hears what the backend notices beyond the result documents.
std::unique_ptr<FirewallFactory> CreateHostFirewall(Notices* notices);

// The same firewall for reading only: every change is refused before anything is locked,
// written or applied.
std::unique_ptr<FirewallFactory> OpenHostFirewallReadOnly();

// Throws the Failure that a change of the firewall would meet now, such as missing rights;
// returns when a change would be allowed or the platform cannot tell beforehand.
void CheckHostFirewallChange();

// Brings the host firewall back in step with what was configured, for `keep`: returns what it
// applied and why (empty when all was in step), throws Failure when it could not. Where the
// firewall keeps itself (Windows), there is nothing to do. `warnings` (may be null: standard
// error) hears what the host's firewall holds that looks like ours and is not.
std::string KeepHostFirewall(Notices* warnings);

// A line for a firewall query's standard error naming the settings in force where the host
// keeps several sets (Windows: the active profiles); empty elsewhere, or when it cannot tell.
std::string HostFirewallProfilesLine();

}  // namespace portwright
