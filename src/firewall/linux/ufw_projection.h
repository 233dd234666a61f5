#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "firewall/linux/projection.h"

// Portwright's entries as ufw rules, through ufw's command line. Each port is an application
// profile of ours, `portwright-<protocol>-<port>`, in /etc/ufw/applications.d/portwright, so
// that our rules name our profiles and no other rule is ever touched. ufw keeps its rules
// across restarts itself. Every change is checked by reading the rules back, since ufw ends
// well even when a deletion found nothing.
namespace portwright::fw {

inline constexpr const char* kUfwProgram = "/usr/sbin/ufw";
inline constexpr const char* kUfwProfiles = "/etc/ufw/applications.d/portwright";

// Whether ufw is installed and active ("Status: active"); needs root.
bool UfwActive();

std::unique_ptr<Projection> CreateUfwProjection();

}  // namespace portwright::fw
