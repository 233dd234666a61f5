#pragma once

#include <cstdint>
#include <string>

#include "gateway/upnp/http_client.h"
#include "gateway/upnp/igd_description.h"
#include "gateway/upnp/soap.h"

namespace portwright {

// The actions of one gateway's WAN connection service. Each call is bounded by `limits`.
// UPnP errors throw UpnpActionFailure, transport errors TransportFailure, malformed or
// out-of-range replies Failure (invalid data).
class IgdClient {
 public:
  IgdClient(HttpClient& http, IgdService service, HttpLimits limits)
      : http_(http), service_(std::move(service)), limits_(limits) {}

  const IgdService& service() const { return service_; }

  // Any action; the reply's values.
  SoapValues Call(std::string_view action, const SoapArguments& arguments);

  // NewConnectionStatus of GetStatusInfo ("Connected" when usable).
  std::string GetConnectionStatus();
  std::string GetExternalIPAddress();
  PortMappingEntry GetGenericPortMappingEntry(std::int32_t index);
  PortMappingEntry GetSpecificPortMappingEntry(std::int32_t external_port,
                                               const std::string& protocol);
  // NewPortListing of GetListOfPortMappings (IGD:2): at most `count` mappings of `protocol`
  // with external ports from `start` to `end`.
  std::string GetListOfPortMappings(std::int32_t start, std::int32_t end,
                                    const std::string& protocol, std::int32_t count);
  void AddPortMapping(const PortMappingEntry& entry);
  void DeletePortMapping(std::int32_t external_port, const std::string& protocol);

 private:
  HttpClient& http_;
  IgdService service_;
  HttpLimits limits_;
};

}  // namespace portwright
