#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/upnp/upnp_errors.h"

namespace portwright {

using SoapArguments = std::vector<std::pair<std::string, std::string>>;

// The SOAP envelope of one action call; every argument value escaped.
std::string BuildSoapRequest(std::string_view service_type, std::string_view action,
                             const SoapArguments& arguments);

// The values of an action's reply, by element name, entities decoded, and any bytes that are
// not UTF-8 replaced by U+FFFD.
using SoapValues = std::map<std::string, std::string, std::less<>>;

// Reads the reply to `action`. A UPnP error throws UpnpActionFailure (an HTTP 500 without a
// UPnP error counts as code 500); a reply that is not well-formed or is not this action's
// response throws Failure (invalid data); any other HTTP status throws TransportFailure.
// `service` names the error codes.
SoapValues ParseSoapResponse(std::string_view action, long http_status, std::string_view body,
                             UpnpService service = UpnpService::kWanConnection);

// The value named `name`; throws Failure (invalid data) naming the action when it is missing.
const std::string& RequireValue(std::string_view action, const SoapValues& values,
                                std::string_view name);

// A whole decimal number within [low, high] (surrounding blanks allowed), or a Failure
// (invalid data) naming the action and the value.
std::int64_t ParseReplyNumber(std::string_view action, std::string_view name, std::string_view text,
                              std::int64_t low, std::int64_t high);

// One port mapping as a gateway reports it.
struct PortMappingEntry {
  std::string remote_host;
  std::int32_t external_port = 0;
  std::string protocol;
  std::int32_t internal_port = 0;
  std::string internal_client;
  bool enabled = false;
  std::string description;
  std::uint32_t lease_duration = 0;
};

// The entry in a GetGenericPortMappingEntry reply; any missing or out-of-range value throws
// Failure (invalid data).
PortMappingEntry ParseGenericEntry(std::string_view action, const SoapValues& values);

// The entries of a NewPortListing (GetListOfPortMappings): a PortMappingList document of
// PortMappingEntry elements, in the listing's order. A listing that is not well-formed, not
// such a list, or holds an entry with a missing or out-of-range value throws Failure (invalid
// data).
std::vector<PortMappingEntry> ParsePortListing(std::string_view action, std::string_view listing);

// The entry in a GetSpecificPortMappingEntry reply, whose key the caller asked for.
PortMappingEntry ParseSpecificEntry(std::string_view action, const SoapValues& values,
                                    std::int32_t external_port, std::string_view protocol);

// The address in a GetExternalIPAddress reply: empty or a dotted IPv4 address.
std::string ParseExternalAddress(std::string_view action, const SoapValues& values);

}  // namespace portwright
