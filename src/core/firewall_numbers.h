#pragma once

#include <cstdint>

// Firewall enumerations as the platform numbers them; the configuration rules, the
// operations and every firewall backend use these.
namespace portwright {

inline constexpr std::int16_t kScopeAll = 0;              // NET_FW_SCOPE_ALL
inline constexpr std::int16_t kScopeLocalSubnet = 1;      // NET_FW_SCOPE_LOCAL_SUBNET
inline constexpr std::int16_t kProtocolTcp = 6;           // NET_FW_IP_PROTOCOL_TCP
inline constexpr std::int16_t kProtocolUdp = 17;          // NET_FW_IP_PROTOCOL_UDP
inline constexpr std::int16_t kIpVersionAny = 2;          // NET_FW_IP_VERSION_ANY
inline constexpr std::int32_t kServiceFileAndPrint = 0;   // NET_FW_SERVICE_FILE_AND_PRINT
inline constexpr std::int32_t kServiceUpnp = 1;           // NET_FW_SERVICE_UPNP
inline constexpr std::int32_t kServiceRemoteDesktop = 2;  // NET_FW_SERVICE_REMOTE_DESKTOP

}  // namespace portwright
