/*
 * Turns the numeric error code of a UPnP action into an exception that carries a readable message,
 * a platform-style failure number and the code itself. Two constant tables supply the words, one
 * for the connection service and one for the firewall service, and the service passed along
 * decides which is searched. Constructing the exception runs both conversions: the message is put
 * together from the name and meaning lookups, while the number is computed from the code alone,
 * whatever the service.
 */
#include "gateway/upnp/upnp_errors.h"

#include <array>
#include <utility>

namespace portwright {

namespace {
// The size is written out, so it has to change with the rows: one row too many does not compile,
// and one too few leaves a zeroed row that would give code 0 an empty name.
constexpr std::array<std::pair<int, std::string_view>, 25> kNames{{
    {401, "InvalidAction"},
    {402, "InvalidArgs"},
    {404, "InvalidVar"},
    {501, "ActionFailed"},
    {600, "ArgumentValueInvalid"},
    {601, "ArgumentValueOutOfRange"},
    {602, "OptionalActionNotImplemented"},
    {603, "OutOfMemory"},
    {604, "HumanInterventionRequired"},
    {605, "StringArgumentTooLong"},
    {606, "ActionNotAuthorized"},
    {713, "SpecifiedArrayIndexInvalid"},
    {714, "NoSuchEntryInArray"},
    {715, "WildCardNotPermittedInSrcIP"},
    {716, "WildCardNotPermittedInExtPort"},
    {718, "ConflictInMappingEntry"},
    {724, "SamePortValuesRequired"},
    {725, "OnlyPermanentLeasesSupported"},
    {726, "RemoteHostOnlySupportsWildcard"},
    {727, "ExternalPortOnlySupportsWildcard"},
    {728, "NoPortMapsAvailable"},
    {729, "ConflictWithOtherMechanisms"},
    {730, "PortMappingNotFound"},
    {732, "WildCardNotPermittedInIntPort"},
    {733, "InconsistentParameters"},
}};

// WANIPv6FirewallControl:1's codes, with what each means for a pinhole.
struct FirewallCode {
  int code;
  std::string_view name;
  std::string_view meaning;
};
constexpr std::array<FirewallCode, 11> kFirewallCodes{{
    {402, "InvalidArgs",
     "an argument was refused (miniupnpd answers so for a pinhole ID it does not hold, and for a "
     "lease outside 1 to 86400 s)"},
    {606, "ActionNotAuthorized",
     "the gateway lets only the pinhole's own address ask for it (and miniupnpd no port below "
     "1024)"},
    {701, "PinholeSpaceExhausted", "the gateway has no room for another pinhole"},
    {702, "FirewallDisabled", "the gateway's IPv6 firewall is off"},
    {703, "InboundPinholeNotAllowed", "the gateway allows no inbound pinholes"},
    {704, "NoSuchEntry", "the gateway holds no pinhole with this ID"},
    {705, "ProtocolNotSupported", "the gateway opens no pinholes for this protocol"},
    {706, "InternalPortWildcardingNotAllowed", "the gateway wants a definite internal port"},
    {707, "ProtocolWildcardingNotAllowed", "the gateway wants a definite protocol"},
    {708, "WildCardNotPermittedInSrcIP", "the gateway wants a definite remote host"},
    {709, "NoTrafficReceived", "no traffic has passed the pinhole yet"},
}};

// Builds, for example, "AddPortMapping failed: 718 ConflictInMappingEntry (lease 0)". A firewall
// code also gets its meaning after a colon, as in "702 FirewallDisabled: the gateway's IPv6
// firewall is off". An empty meaning or note leaves out its punctuation too.
std::string Describe(std::string_view action, int code, std::string_view note,
                     UpnpService service) {
  std::string text(action);
  text += " failed: ";
  text += std::to_string(code);
  text += ' ';
  text += UpnpErrorName(code, service);
  if (const auto meaning = UpnpErrorMeaning(code, service); !meaning.empty()) {
    text += ": ";
    text += meaning;
  }
  if (!note.empty()) {
    text += " (";
    text += note;
    text += ')';
  }
  return text;
}
}  // namespace

std::string_view UpnpErrorName(int code, UpnpService service) {
  if (service == UpnpService::kIpv6FirewallControl) {
    for (const auto& entry : kFirewallCodes) {
      if (entry.code == code) return entry.name;
    }
    // The connection service's 700 range is not this service's.
    if (code >= 700 && code < 800) return "UnknownError";
  }
  // A firewall code gets here only from outside the 700 range and without a row of its own: 501
  // still becomes "ActionFailed", while 714 has already ended as "UnknownError".
  for (const auto& [number, name] : kNames) {
    if (number == code) return name;
  }
  return "UnknownError";
}

// A code can have a name and yet no meaning: 401 from the firewall service is named by the general
// table but gives an empty view here.
std::string_view UpnpErrorMeaning(int code, UpnpService service) {
  if (service != UpnpService::kIpv6FirewallControl) return {};
  for (const auto& entry : kFirewallCodes) {
    if (entry.code == code) return entry.meaning;
  }
  return {};
}

std::int32_t UpnpFailureNumber(int code) {
  // Held in 64 bits because 0x80040000 does not fit a signed 32-bit integer.
  constexpr std::int64_t kBase = 0x80040000;  // FACILITY_ITF, as the UPnP API uses it
  std::int64_t value;
  if (code == upnp::kInvalidAction) {
    value = kBase + 0x204;  // UPNP_E_INVALID_ACTION
  } else if (code == upnp::kInvalidArgs) {
    value = kBase + 0x205;  // UPNP_E_INVALID_ARGUMENTS
  } else if (code >= 600 && code <= 855) {
    // 718 gives 0x300 + 118, so 0x80040376; the upper bound 855 gives 0x3FF, the last offset in
    // that block.
    value = kBase + 0x300 + (code - 600);  // UPNP_E_ACTION_SPECIFIC_BASE + offset
  } else {
    value = kBase + 0x206;  // UPNP_E_ACTION_REQUEST_FAILED
  }
  // Taking off 2^32 gives the negative number with the same 32 bits, so 0x80040376 becomes
  // -2147220618.
  return static_cast<std::int32_t>(value - 0x100000000);
}

// The raw code is kept because the failure number can't be turned back into it: 404 and 501 both
// become 0x80040206, and callers decide by code().
UpnpActionFailure::UpnpActionFailure(std::string_view action, int code, std::string_view note,
                                     UpnpService service)
    : Failure(UpnpFailureNumber(code), Describe(action, code, note, service)), code_(code) {}

}  // namespace portwright
