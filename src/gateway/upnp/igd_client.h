#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  friend class IgdCalls;
  std::vector<std::string> Headers(std::string_view action) const;
  SoapValues Interpret(std::string_view action, const HttpResponse& response) const;

  HttpClient& http_;
  IgdService service_;
  HttpLimits limits_;
};

// Actions of one client sent at once (HttpBatch); each outcome, taken by its number, is what the
// client's own call gives or throws. Those never taken are dropped with the object.
class IgdCalls {
 public:
  explicit IgdCalls(IgdClient& client) : client_(client), batch_(client.http_) {}

  std::size_t StartGetListOfPortMappings(std::int32_t start, std::int32_t end,
                                         const std::string& protocol, std::int32_t count);
  std::size_t StartGetExternalIPAddress();
  std::string GetListOfPortMappings(std::size_t id);
  std::string GetExternalIPAddress(std::size_t id);

 private:
  std::size_t Start(std::string_view action, const SoapArguments& arguments);
  SoapValues Finish(std::size_t id);

  IgdClient& client_;
  HttpBatch batch_;
  std::vector<std::string> actions_;
};

}  // namespace portwright
