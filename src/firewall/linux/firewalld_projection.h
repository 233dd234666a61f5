#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "firewall/linux/projection.h"

// Portwright's entries as firewalld's own, over D-Bus: the ports open everywhere as the
// service `portwright`, the local-subnet ones as the service `portwright-local` in rich rules
// limited to the host's prefixes, both in every active zone and the default zone, in the
// permanent configuration (so that a reload or a reboot keeps them) and at run time. At run
// time they are kept as ports and port rich rules, since firewalld learns a changed service
// definition only on a reload, which would also drop the administrator's run-time changes.
// Only entries that name our services, and run-time ports and port rules that the record says
// we opened and the administrator's permanent configuration does not hold, are ever removed. A
// change that firewalld refuses half-way is undone: firewalld is put back to the policy before
// it, and the failure says whether that worked.
namespace portwright::fw {

inline constexpr const char* kFirewalldService = "portwright";
inline constexpr const char* kFirewalldLocalService = "portwright-local";

// Whether firewalld runs: its name is owned on the system bus. False when there is no bus.
bool FirewalldRunning();

// firewalld's own word on what it filters with ("nftables" or "iptables"); nothing when it does
// not run or does not say.
std::optional<std::string> FirewalldBackend();

// Connects to firewalld on the system bus; throws Failure when it cannot. `record_file` keeps
// what we opened at run time (see firewalld_record.h); empty: only in this projection's memory.
std::unique_ptr<Projection> CreateFirewalldProjection(std::filesystem::path record_file = {});

}  // namespace portwright::fw
