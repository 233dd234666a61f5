#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/upnp/igd_client.h"

namespace portwright {

inline constexpr std::string_view kFirewallControlService =
    "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1";

// GetFirewallStatus: whether the gateway filters inbound IPv6 and lets pinholes through it.
struct FirewallStatus {
  bool enabled = false;
  bool inbound_pinhole_allowed = false;
};

// The values of this service's replies; anything missing or out of range throws Failure
// (invalid data) naming the action and the value.
FirewallStatus ParseFirewallStatus(std::string_view action, const SoapValues& values);
std::int32_t ParsePinholeId(std::string_view action, const SoapValues& values);
std::uint32_t ParsePinholePackets(std::string_view action, const SoapValues& values);
bool ParsePinholeWorking(std::string_view action, const SoapValues& values);

// The actions of a gateway's WANIPv6FirewallControl service, as IgdClient's: UPnP errors throw
// UpnpActionFailure named after this service's codes, transport errors TransportFailure,
// malformed replies Failure (invalid data).
class PinholeClient {
 public:
  PinholeClient(HttpClient& http, IgdService service, HttpLimits limits)
      : client_(http, std::move(service), limits) {}

  FirewallStatus GetFirewallStatus();
  // A pinhole from any remote host and port to `internal_client` (an IPv6 address),
  // `internal_port` and `protocol` (6 TCP, 17 UDP), for `lease_seconds`; its unique ID.
  std::int32_t AddPinhole(const std::string& internal_client, std::int32_t internal_port,
                          int protocol, std::int32_t lease_seconds);
  void UpdatePinhole(std::int32_t unique_id, std::int32_t lease_seconds);
  void DeletePinhole(std::int32_t unique_id);
  std::uint32_t GetPinholePackets(std::int32_t unique_id);
  bool CheckPinholeWorking(std::int32_t unique_id);

 private:
  IgdClient client_;
};

}  // namespace portwright
