#pragma once

#include <cstdint>
#include <string_view>

// Firewall enumerations as the platform numbers them; the configuration rules, the
// operations and every firewall backend use these.
namespace portwright {

inline constexpr std::int16_t kScopeAll = 0;              // NET_FW_SCOPE_ALL
inline constexpr std::int16_t kScopeLocalSubnet = 1;      // NET_FW_SCOPE_LOCAL_SUBNET
inline constexpr std::int16_t kScopeCustom = 2;           // NET_FW_SCOPE_CUSTOM
inline constexpr std::int16_t kProtocolTcp = 6;           // NET_FW_IP_PROTOCOL_TCP
inline constexpr std::int16_t kProtocolUdp = 17;          // NET_FW_IP_PROTOCOL_UDP
inline constexpr std::int16_t kIpVersionAny = 2;          // NET_FW_IP_VERSION_ANY
inline constexpr std::int32_t kServiceFileAndPrint = 0;   // NET_FW_SERVICE_FILE_AND_PRINT
inline constexpr std::int32_t kServiceUpnp = 1;           // NET_FW_SERVICE_UPNP
inline constexpr std::int32_t kServiceRemoteDesktop = 2;  // NET_FW_SERVICE_REMOTE_DESKTOP

// An entry's Scope and RemoteAddresses are one setting seen two ways: "*" is any address,
// "LocalSubnet" (any letter case, as often as it likes) the local subnet, and any other list
// of addresses a custom scope. Writing either changes what the other reads.
inline constexpr std::string_view kRemoteAddressesAll = "*";
inline constexpr std::string_view kRemoteAddressesLocalSubnet = "LocalSubnet";

// The RemoteAddresses that a scope of 0 or 1 reads as; empty for any other scope.
std::string_view RemoteAddressesOfScope(std::int32_t scope);
// The scope that a RemoteAddresses text reads as: 0, 1, or 2 for anything else.
std::int16_t ScopeOfRemoteAddresses(std::string_view addresses);

}  // namespace portwright
