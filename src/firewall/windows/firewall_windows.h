#pragma once

#include <objbase.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/notices.h"
#include "firewall/firewall_objects.h"

namespace portwright {

// Makes a COM object of the class with the interface asked for, as CoCreateInstance does:
// on success *object holds one reference that the caller owns.
using ComObjectCreator = std::function<HRESULT(REFCLSID clsid, REFIID iid, void** object)>;

// Whether this process runs elevated (with an administrator's full token); nullopt when the
// system cannot tell.
using ElevationCheck = std::function<std::optional<bool>()>;

// This process's elevation, from its token.
std::optional<bool> ProcessIsElevated();

// Throws the access-denied Failure, saying what to do, when `elevated` says that this process
// is not elevated: the system's firewall takes changes only from an elevated one.
void CheckWindowsFirewallChange(const ElevationCheck& elevated = ProcessIsElevated);

// The Windows Firewall through the system's COM objects (HNetCfg.FwMgr, its local policy's
// current profile, HNetCfg.FwAuthorizedApplication, HNetCfg.FWOpenPort). Every failing
// HRESULT becomes a Failure with that number and a description of what failed; a stopped
// firewall service is named as such. Port texts follow the shared port rule before they reach
// an entry. `notices` (may be null) is told, once each, what the firewall's own state means
// for its exceptions (HNetCfg.FwPolicy2): the service stopped, Group Policy overriding local
// exceptions, or every incoming connection blocked.
std::unique_ptr<FirewallFactory> CreateWindowsFirewall(Notices* notices = nullptr);

// The same backend over the objects that `create` makes (the manager, and so every object
// beneath it, the firewall's policy and the new entries) instead of the system's.
// CheckMayChange asks `elevated`; without one it asks nothing, as the objects are not the
// system's.
std::unique_ptr<FirewallFactory> CreateWindowsFirewall(ComObjectCreator create,
                                                       ElevationCheck elevated = nullptr,
                                                       Notices* notices = nullptr);

// The firewall profiles in force, in words ("private", "domain and public"), as
// HNetCfg.FwPolicy2 reports them through `create`: the current profile that the firewall
// objects change. Empty where it cannot be told.
std::string ActiveFirewallProfiles(const ComObjectCreator& create);

}  // namespace portwright
