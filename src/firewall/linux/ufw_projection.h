#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/notices.h"
#include "firewall/linux/projection.h"

// Portwright's entries as ufw rules, through ufw's command line. Each port, or each run of
// consecutive ports of one protocol and scope, is an application profile of ours,
// `portwright-<protocol>-<port>` or `portwright-<protocol>-<first>-<last>` (`ports=first:last/
// protocol`), in /etc/ufw/applications.d/portwright, so
// that our rules name our profiles and no other rule is ever touched. ufw keeps its rules
// across restarts itself. Every change is checked: by ufw's own word for each rule it added or
// deleted, and by reading the rules back where that word is not the expected one, since ufw
// ends well even when a deletion found nothing. Rules that name a profile portwright-* in any other
// form are not ours: they are told once and never touched.
namespace portwright::fw {

inline constexpr const char* kUfwProgram = "/usr/sbin/ufw";
inline constexpr const char* kUfwProfiles = "/etc/ufw/applications.d/portwright";
inline constexpr const char* kUfwConf = "/etc/ufw/ufw.conf";

// How long one run of ufw may take before it is stopped.
inline constexpr std::chrono::milliseconds kUfwDeadline{60000};

// Whether ufw is installed and enabled (ENABLED=yes in its configuration); with its chains in
// this namespace's ruleset, that is ufw active. Needs root.
bool UfwActive();

// `notices` hears of rules of others that name our profiles (standard error when null).
std::unique_ptr<Projection> CreateUfwProjection(Notices* notices = nullptr,
                                                std::chrono::milliseconds deadline = kUfwDeadline);

}  // namespace portwright::fw
