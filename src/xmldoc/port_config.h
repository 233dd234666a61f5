#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/firewall_numbers.h"

namespace portwright {

// The files beside the program.
inline constexpr std::string_view kPortConfigFileName = "IPPortConfig.xml";
inline constexpr std::string_view kStatusFileName = "Kessamund.xml";

// The sections of the port configuration file.
inline constexpr std::string_view kApplicationSection = "FwAuthorizedApplication";
inline constexpr std::string_view kOpenPortSection = "FwOpenPort";
inline constexpr std::string_view kGatewaySection = "InternetGatewayDeviceNAT";

// The path of a file beside the program: the folder, the platform's separator, the name.
std::string FileBesideProgram(std::string_view folder, std::string_view name);

// "/Quorvel/<section>", the path whose GetCount gives the section's number of lines.
std::string SectionPath(std::string_view section);
// "<section>/Line[<index>]/<field>", relative to the root.
std::string FieldPath(std::string_view section, std::int32_t index, std::string_view field);
// "/Quorvel/<section>/Line[<index>]/<field>".
std::string AbsoluteFieldPath(std::string_view section, std::int32_t index, std::string_view field);

// Every "%Target%" (case-sensitive) replaced by the program's folder.
std::string SubstituteTarget(std::string_view text, std::string_view folder);
// Lower-cased text equal to "all" gives kScopeAll; anything else kScopeLocalSubnet.
std::int16_t ScopeFromText(std::string_view text);
// Lower-cased text equal to "tcp" gives kProtocolTcp; anything else kProtocolUdp.
std::int16_t FirewallProtocolFromText(std::string_view text);

}  // namespace portwright
