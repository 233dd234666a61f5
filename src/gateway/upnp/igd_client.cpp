#include "gateway/upnp/igd_client.h"

#include "gateway/upnp/upnp_errors.h"

namespace portwright {

SoapValues IgdClient::Call(std::string_view action, const SoapArguments& arguments) {
  const std::string body = BuildSoapRequest(service_.service_type, action, arguments);
  const std::vector<std::string> headers{
      "Content-Type: text/xml; charset=\"utf-8\"",
      "SOAPAction: \"" + service_.service_type + "#" + std::string(action) + "\""};
  HttpResponse response;
  try {
    response = http_.Post(service_.control_url, headers, body, limits_);
  } catch (const TransportFailure& failure) {
    throw TransportFailure(failure.number(),
                           std::string(action) + " failed: " + failure.description());
  }
  if (response.status != 200 && response.status != 500) {
    throw TransportFailure(error::kUnspecified, std::string(action) + " failed: HTTP status " +
                                                    std::to_string(response.status) + " from " +
                                                    service_.control_url);
  }
  return ParseSoapResponse(action, response.status, response.body);
}

std::string IgdClient::GetConnectionStatus() {
  constexpr std::string_view kAction = "GetStatusInfo";
  const auto values = Call(kAction, {});
  return RequireValue(kAction, values, "NewConnectionStatus");
}

std::string IgdClient::GetExternalIPAddress() {
  constexpr std::string_view kAction = "GetExternalIPAddress";
  return ParseExternalAddress(kAction, Call(kAction, {}));
}

PortMappingEntry IgdClient::GetGenericPortMappingEntry(std::int32_t index) {
  constexpr std::string_view kAction = "GetGenericPortMappingEntry";
  return ParseGenericEntry(kAction,
                           Call(kAction, {{"NewPortMappingIndex", std::to_string(index)}}));
}

PortMappingEntry IgdClient::GetSpecificPortMappingEntry(std::int32_t external_port,
                                                        const std::string& protocol) {
  constexpr std::string_view kAction = "GetSpecificPortMappingEntry";
  const auto values = Call(kAction, {{"NewRemoteHost", ""},
                                     {"NewExternalPort", std::to_string(external_port)},
                                     {"NewProtocol", protocol}});
  return ParseSpecificEntry(kAction, values, external_port, protocol);
}

std::string IgdClient::GetListOfPortMappings(std::int32_t start, std::int32_t end,
                                             const std::string& protocol, std::int32_t count) {
  constexpr std::string_view kAction = "GetListOfPortMappings";
  const auto values = Call(kAction, {{"NewStartPort", std::to_string(start)},
                                     {"NewEndPort", std::to_string(end)},
                                     {"NewProtocol", protocol},
                                     {"NewManage", "0"},
                                     {"NewNumberOfPorts", std::to_string(count)}});
  return RequireValue(kAction, values, "NewPortListing");
}

void IgdClient::AddPortMapping(const PortMappingEntry& entry) {
  Call("AddPortMapping", {{"NewRemoteHost", entry.remote_host},
                          {"NewExternalPort", std::to_string(entry.external_port)},
                          {"NewProtocol", entry.protocol},
                          {"NewInternalPort", std::to_string(entry.internal_port)},
                          {"NewInternalClient", entry.internal_client},
                          {"NewEnabled", entry.enabled ? "1" : "0"},
                          {"NewPortMappingDescription", entry.description},
                          {"NewLeaseDuration", std::to_string(entry.lease_duration)}});
}

void IgdClient::DeletePortMapping(std::int32_t external_port, const std::string& protocol) {
  Call("DeletePortMapping", {{"NewRemoteHost", ""},
                             {"NewExternalPort", std::to_string(external_port)},
                             {"NewProtocol", protocol}});
}

}  // namespace portwright
