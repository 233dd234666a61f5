/*
 * Parses arbitrary bytes as the SOAP reply to one of four IPv6 firewall actions, then passes the
 * values to the parser that belongs to that action. A Failure from either stage is a normal
 * rejection.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/failure.h"
#include "gateway/upnp/pinhole_client.h"
#include "gateway/upnp/soap.h"

// The first byte picks the action and the HTTP status; the rest is the reply's body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::string_view kActions[] = {"AddPinhole", "GetFirewallStatus", "GetPinholePackets",
                                           "CheckPinholeWorking"};
  // The low two bits choose the action and the top bit the status: 0x81 gives GetFirewallStatus
  // with HTTP 500.
  const std::string_view action = kActions[data[0] % 4];
  const long status = (data[0] & 0x80) != 0 ? 500 : 200;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const portwright::SoapValues values = portwright::ParseSoapResponse(
        action, status, body, portwright::UpnpService::kIpv6FirewallControl);
    switch (data[0] % 4) {
      case 0: {
        const auto id = portwright::ParsePinholeId(action, values);
        // An accepted id must fit in 16 bits; the trap turns a wrong range into a crash the fuzzer
        // reports.
        if (id < 0 || id > 65535) __builtin_trap();
        break;
      }
      case 1:
        portwright::ParseFirewallStatus(action, values);
        break;
      case 2:
        portwright::ParsePinholePackets(action, values);
        break;
      default:
        portwright::ParsePinholeWorking(action, values);
    }
  } catch (const portwright::Failure&) {
  }
  return 0;
}
