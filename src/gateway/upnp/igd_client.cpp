/*
 * Runs SOAP actions against one gateway service's control URL, either one at a time or as a batch.
 * Both ways build the same headers and body, read the reply through the same interpretation and
 * word transport failures alike, so a caller gets the same result from either. In a batch an
 * action is posted first and its reply is taken later by the id the post returned; that id also
 * finds the action's name for error texts.
 */
#include "gateway/upnp/igd_client.h"

#include "gateway/upnp/upnp_errors.h"

namespace portwright {

namespace {

constexpr std::string_view kListAction = "GetListOfPortMappings";
constexpr std::string_view kAddressAction = "GetExternalIPAddress";

// Tells ParseSoapResponse which service's error numbers to assume, judging by the service type
// alone. Any type without the firewall name, WANPPPConnection:1 for instance, counts as a WAN
// connection.
UpnpService ErrorTableOf(const IgdService& service) {
  return service.service_type.find("WANIPv6FirewallControl") != std::string::npos
             ? UpnpService::kIpv6FirewallControl
             : UpnpService::kWanConnection;
}

// Shared by the direct and the batched call so that both ask exactly the same. UPnP wants
// arguments in the order the service declares them, so keep this sequence.
SoapArguments ListArguments(std::int32_t start, std::int32_t end, const std::string& protocol,
                            std::int32_t count) {
  return {{"NewStartPort", std::to_string(start)},
          {"NewEndPort", std::to_string(end)},
          {"NewProtocol", protocol},
          {"NewManage", "0"},
          {"NewNumberOfPorts", std::to_string(count)}};
}

}  // namespace

// The SOAPAction value has to be in double quotes, as service type, '#' and action name. The type
// comes from the same field as the one given to BuildSoapRequest, so header and body agree.
std::vector<std::string> IgdClient::Headers(std::string_view action) const {
  return {"Content-Type: text/xml; charset=\"utf-8\"",
          "SOAPAction: \"" + service_.service_type + "#" + std::string(action) + "\""};
}

SoapValues IgdClient::Interpret(std::string_view action, const HttpResponse& response) const {
  // SOAP sends its faults with status 500, and the body then holds the UPnP error, so 500 goes on
  // to the parser like 200. Any other status, such as 404, is reported as a transport failure
  // without looking at the body.
  if (response.status != 200 && response.status != 500) {
    throw TransportFailure(error::kUnspecified, std::string(action) + " failed: HTTP status " +
                                                    std::to_string(response.status) + " from " +
                                                    service_.control_url);
  }
  return ParseSoapResponse(action, response.status, response.body, ErrorTableOf(service_));
}

SoapValues IgdClient::Call(std::string_view action, const SoapArguments& arguments) {
  const std::string body = BuildSoapRequest(service_.service_type, action, arguments);
  HttpResponse response;
  try {
    response = http_.Post(service_.control_url, Headers(action), body, limits_);
  } catch (const TransportFailure& failure) {
    // The number is kept for callers that act on it; only the text gains the action's name.
    // Interpret stays outside the try block because its own TransportFailure already names the
    // action and would otherwise be prefixed twice.
    throw TransportFailure(failure.number(),
                           std::string(action) + " failed: " + failure.description());
  }
  return Interpret(action, response);
}

std::string IgdClient::GetConnectionStatus() {
  constexpr std::string_view kAction = "GetStatusInfo";
  const auto values = Call(kAction, {});
  return RequireValue(kAction, values, "NewConnectionStatus");
}

std::string IgdClient::GetExternalIPAddress() {
  return ParseExternalAddress(kAddressAction, Call(kAddressAction, {}));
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
  // The reply to this action does not repeat the port and protocol asked for, so they are passed
  // along to complete the entry.
  return ParseSpecificEntry(kAction, values, external_port, protocol);
}

std::string IgdClient::GetListOfPortMappings(std::int32_t start, std::int32_t end,
                                             const std::string& protocol, std::int32_t count) {
  return RequireValue(kListAction, Call(kListAction, ListArguments(start, end, protocol, count)),
                      "NewPortListing");
}

void IgdClient::AddPortMapping(const PortMappingEntry& entry) {
  // The reply's values are dropped: success means that Call returned without throwing.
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

std::size_t IgdCalls::Start(std::string_view action, const SoapArguments& arguments) {
  // Finish looks the name up with the id that Post returns, so this relies on the batch numbering
  // its posts 0, 1, 2 and so on. Every post on batch_ has to come through here, or names and ids
  // drift apart.
  actions_.emplace_back(action);
  return batch_.Post(client_.service_.control_url, client_.Headers(action),
                     BuildSoapRequest(client_.service_.service_type, action, arguments),
                     client_.limits_);
}

SoapValues IgdCalls::Finish(std::size_t id) {
  // An id beyond the started actions throws std::out_of_range here, before anything is awaited.
  const std::string& action = actions_.at(id);
  HttpResponse response;
  try {
    response = batch_.Await(id);
  } catch (const TransportFailure& failure) {
    throw TransportFailure(failure.number(), action + " failed: " + failure.description());
  }
  return client_.Interpret(action, response);
}

std::size_t IgdCalls::StartGetListOfPortMappings(std::int32_t start, std::int32_t end,
                                                 const std::string& protocol, std::int32_t count) {
  return Start(kListAction, ListArguments(start, end, protocol, count));
}

std::size_t IgdCalls::StartGetExternalIPAddress() {
  return Start(kAddressAction, {});
}

// The id must come from StartGetListOfPortMappings; nothing here checks which action it belongs
// to.
std::string IgdCalls::GetListOfPortMappings(std::size_t id) {
  return RequireValue(kListAction, Finish(id), "NewPortListing");
}

std::string IgdCalls::GetExternalIPAddress(std::size_t id) {
  return ParseExternalAddress(kAddressAction, Finish(id));
}

}  // namespace portwright
