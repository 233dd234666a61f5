#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace portwright {

// UPnP error codes that the gateway actions name or act on.
namespace upnp {
// Not a UPnP code: an error reply whose UPnP error code is missing or unreadable keeps its
// HTTP status as its code.
inline constexpr int kUnreadableError = 500;
inline constexpr int kInvalidAction = 401;
inline constexpr int kInvalidArgs = 402;
inline constexpr int kActionFailed = 501;
inline constexpr int kArgumentValueOutOfRange = 601;
inline constexpr int kOptionalActionNotImplemented = 602;
inline constexpr int kSpecifiedArrayIndexInvalid = 713;
inline constexpr int kNoSuchEntryInArray = 714;
inline constexpr int kConflictInMappingEntry = 718;
inline constexpr int kOnlyPermanentLeasesSupported = 725;
inline constexpr int kPortMappingNotFound = 730;
inline constexpr int kActionNotAuthorized = 606;
// WANIPv6FirewallControl's own codes.
inline constexpr int kFirewallDisabled = 702;
inline constexpr int kInboundPinholeNotAllowed = 703;
inline constexpr int kNoSuchEntry = 704;
inline constexpr int kNoTrafficReceived = 709;
}  // namespace upnp

// The service whose error table names a code: the 700 range means something else in each.
enum class UpnpService { kWanConnection, kIpv6FirewallControl };

// The name of a UPnP error code ("ConflictInMappingEntry"), or "UnknownError".
std::string_view UpnpErrorName(int code, UpnpService service = UpnpService::kWanConnection);

// What a code of WANIPv6FirewallControl means, in a few words ("the gateway's IPv6 firewall is
// off"); empty for other services and unknown codes.
std::string_view UpnpErrorMeaning(int code, UpnpService service);

// The failure number for a UPnP error code, after the HRESULTs that the platform's UPnP API
// uses (device errors 600..899 map into 0x80040300 upwards).
std::int32_t UpnpFailureNumber(int code);

// A gateway answered an action with a UPnP error.
class UpnpActionFailure : public Failure {
 public:
  UpnpActionFailure(std::string_view action, int code, std::string_view note = {},
                    UpnpService service = UpnpService::kWanConnection);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// A call did not reach the gateway or its answer did not arrive whole (connection, deadline,
// size cap, HTTP status). The found gateway is dropped after one of these.
class TransportFailure : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace portwright
