/*
 * Writes the SOAP request for a UPnP action and reads what comes back. ParseSoapResponse sorts a
 * reply into transport failure, UPnP error, malformed reply or a flat map of values; RequireValue
 * and ParseReplyNumber then take single values out of that map, and the entry parsers build on
 * those two. ParsePortListing reads a separate XML document, turns its entries into the same kind
 * of map and hands them to ParseGenericEntry, so listed and single entries pass the same checks.
 * Nothing here keeps state between calls.
 */
#include "gateway/upnp/soap.h"

#include <charconv>
#include <pugixml.hpp>

#include "core/failure.h"
#include "core/text.h"
#include "gateway/upnp/sockets.h"
#include "gateway/upnp/upnp_errors.h"

namespace portwright {

namespace {

// Looks at direct children and returns the first match. No match gives a null node, and since a
// null pugixml node has no children, lookups can be chained without a check between them.
pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view name) {
  for (auto child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child.name()) == name) return child;
  }
  return {};
}

// All character data directly inside the element, CDATA included.
std::string TextOf(pugi::xml_node element) {
  // A value may be split over several nodes, such as text, CDATA, text; reading just the first
  // would cut it short.
  std::string text;
  for (auto child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

Failure BadReply(std::string_view action, std::string_view why) {
  return Failure(error::kInvalidData, std::string(action) + " failed: " + std::string(why));
}

std::string Quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  for (char& c : shown) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there and be
    // replaced like a control character.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

}  // namespace

std::string BuildSoapRequest(std::string_view service_type, std::string_view action,
                             const SoapArguments& arguments) {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
  body += action;
  body += " xmlns:u=\"";
  body += EscapeXmlCharacterData(service_type, "The service type");
  body += "\">";
  // Arguments keep the caller's order, which UPnP expects to match the service description. Names
  // go in as they are, so they must be plain XML element names.
  for (const auto& [name, value] : arguments) {
    body += '<';
    body += name;
    body += '>';
    body += EscapeXmlCharacterData(value, "Argument " + name + " of " + std::string(action));
    body += "</";
    body += name;
    body += '>';
  }
  body += "</u:";
  body += action;
  body += "></s:Body></s:Envelope>\r\n";
  return body;
}

SoapValues ParseSoapResponse(std::string_view action, long http_status, std::string_view body,
                             UpnpService service) {
  // SOAP 1.1 sends faults with status 500, so that body is read just as a 200's is. Other statuses
  // are settled before the XML is looked at.
  if (http_status != 200 && http_status != 500) {
    throw TransportFailure(error::kUnspecified, std::string(action) + " failed: HTTP status " +
                                                    std::to_string(http_status));
  }
  pugi::xml_document document;
  const auto parsed = document.load_buffer(body.data(), body.size(), pugi::parse_default);
  if (!parsed) {
    // An unreadable body under a 500 still means the gateway refused the action, so it gives
    // UpnpActionFailure; the same body under a 200 is a malformed reply.
    if (http_status == 500) {
      throw UpnpActionFailure(action, upnp::kUnreadableError,
                              "HTTP 500 without a readable UPnP error", service);
    }
    throw BadReply(action, std::string("the reply is not well-formed XML (") +
                               parsed.description() + " at byte " + std::to_string(parsed.offset) +
                               ")");
  }
  const auto envelope = document.document_element();
  const auto soap_body = ChildByLocalName(envelope, "Body");
  if (LocalName(envelope.name()) != "Envelope" || !soap_body) {
    if (http_status == 500) {
      throw UpnpActionFailure(action, upnp::kUnreadableError,
                              "HTTP 500 without a readable UPnP error", service);
    }
    throw BadReply(action, "the reply is not a SOAP envelope");
  }
  // Some gateways send their faults with status 200.
  const auto fault = ChildByLocalName(soap_body, "Fault");
  if (http_status == 500 || fault) {
    // For a 500 without a Fault this chain runs on null nodes and leaves code null, which selects
    // the text about a missing error code below.
    const auto error = ChildByLocalName(ChildByLocalName(fault, "detail"), "UPnPError");
    const auto code = ChildByLocalName(error, "errorCode");
    std::int64_t number = upnp::kUnreadableError;
    if (code) {
      // An unreadable code is still an error reply; it keeps the HTTP status.
      const std::string whole = TextOf(code);
      const auto text = Trim(whole);
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The whole text must be a number from 1 to 9999: "718" is kept, while "718x", "0" and
      // "10000" leave number at kUnreadableError.
      if (ec == std::errc() && end == text.data() + text.size() && value > 0 && value < 10000) {
        number = value;
      }
    }
    throw UpnpActionFailure(action, static_cast<int>(number),
                            code ? std::string_view{} : "a SOAP fault without a UPnP error code",
                            service);
  }
  // Looking for the element named after this action refuses a reply that belongs to another one.
  const std::string expected = std::string(action) + "Response";
  const auto response = ChildByLocalName(soap_body, expected);
  if (!response) throw BadReply(action, "the reply holds no " + expected);
  SoapValues values;
  for (auto child : response.children()) {
    if (child.type() == pugi::node_element) {
      // When a name occurs twice, emplace keeps the first value.
      values.emplace(LocalName(child.name()), Utf8Repaired(TextOf(child)));
    }
  }
  return values;
}

// The returned reference points into values, so it must not outlive that map.
const std::string& RequireValue(std::string_view action, const SoapValues& values,
                                std::string_view name) {
  const auto found = values.find(name);
  if (found == values.end()) {
    throw BadReply(action, "the reply has no " + std::string(name));
  }
  return found->second;
}

std::int64_t ParseReplyNumber(std::string_view action, std::string_view name, std::string_view text,
                              std::int64_t low, std::int64_t high) {
  const auto trimmed = Trim(text);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // from_chars takes no plus sign and reports overflow in ec, and the test on end refuses trailing
  // text: "80" gives 80, while "+80" and "80 tcp" throw.
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size() ||
      value < low || value > high) {
    throw BadReply(action, "the reply's " + std::string(name) + " " + Quoted(text) +
                               " is not a number from " + std::to_string(low) + " to " +
                               std::to_string(high));
  }
  return value;
}

namespace {

// Unlike the pinhole replies' booleans, this takes neither "yes" nor "no".
bool ParseEnabled(std::string_view action, std::string_view text) {
  const auto trimmed = Trim(text);
  if (trimmed == "1" || trimmed == "true") return true;
  if (trimmed == "0" || trimmed == "false") return false;
  throw BadReply(action, "the reply's NewEnabled " + Quoted(text) + " is not 0 or 1");
}

// Fills the fields that generic, specific and listed entries share. A bad value throws midway and
// leaves entry half filled; the callers build it as a local, so no partial entry gets out.
void ParseCommon(std::string_view action, const SoapValues& values, PortMappingEntry& entry) {
  entry.internal_port = static_cast<std::int32_t>(ParseReplyNumber(
      action, "NewInternalPort", RequireValue(action, values, "NewInternalPort"), 1, 65535));
  entry.internal_client = RequireValue(action, values, "NewInternalClient");
  entry.enabled = ParseEnabled(action, RequireValue(action, values, "NewEnabled"));
  entry.description = RequireValue(action, values, "NewPortMappingDescription");
  entry.lease_duration = static_cast<std::uint32_t>(
      ParseReplyNumber(action, "NewLeaseDuration", RequireValue(action, values, "NewLeaseDuration"),
                       0, 4294967295LL));
}

}  // namespace

PortMappingEntry ParseGenericEntry(std::string_view action, const SoapValues& values) {
  PortMappingEntry entry;
  // A missing remote host is no error; the field just stays empty.
  if (const auto found = values.find("NewRemoteHost"); found != values.end()) {
    entry.remote_host = found->second;
  }
  entry.external_port = static_cast<std::int32_t>(ParseReplyNumber(
      action, "NewExternalPort", RequireValue(action, values, "NewExternalPort"), 1, 65535));
  entry.protocol = RequireValue(action, values, "NewProtocol");
  // RequireValue accepts an element that is present but blank, so the protocol needs its own test.
  if (Trim(entry.protocol).empty()) throw BadReply(action, "the reply's NewProtocol is empty");
  ParseCommon(action, values, entry);
  return entry;
}

std::vector<PortMappingEntry> ParsePortListing(std::string_view action, std::string_view listing) {
  pugi::xml_document document;
  const auto parsed = document.load_buffer(listing.data(), listing.size(), pugi::parse_default);
  if (!parsed) {
    throw BadReply(action, std::string("the port listing is not well-formed XML (") +
                               parsed.description() + " at byte " + std::to_string(parsed.offset) +
                               ")");
  }
  const auto list = document.document_element();
  if (LocalName(list.name()) != "PortMappingList") {
    throw BadReply(action, "the port listing is not a PortMappingList");
  }
  // The listing's own names for two of the entry's values.
  const auto reply_name = [](std::string_view name) -> std::string_view {
    // A NewLeaseTime of 3600 is thus stored as NewLeaseDuration, the name ParseCommon looks up.
    if (name == "NewDescription") return "NewPortMappingDescription";
    if (name == "NewLeaseTime") return "NewLeaseDuration";
    return name;
  };
  std::vector<PortMappingEntry> entries;
  for (auto element : list.children()) {
    // Other elements are skipped, but a bad PortMappingEntry throws and the entries read before it
    // are dropped too. A list without entries gives an empty vector.
    if (element.type() != pugi::node_element || LocalName(element.name()) != "PortMappingEntry") {
      continue;
    }
    SoapValues values;
    for (auto child : element.children()) {
      if (child.type() == pugi::node_element) {
        values.emplace(reply_name(LocalName(child.name())), Utf8Repaired(TextOf(child)));
      }
    }
    entries.push_back(ParseGenericEntry(action, values));
  }
  return entries;
}

PortMappingEntry ParseSpecificEntry(std::string_view action, const SoapValues& values,
                                    std::int32_t external_port, std::string_view protocol) {
  PortMappingEntry entry;
  // The key is taken from the request rather than the reply; remote_host stays empty.
  entry.external_port = external_port;
  entry.protocol = protocol;
  ParseCommon(action, values, entry);
  return entry;
}

std::string ParseExternalAddress(std::string_view action, const SoapValues& values) {
  const std::string address(Trim(RequireValue(action, values, "NewExternalIPAddress")));
  in_addr parsed{};
  // An empty address is let through before inet_pton, which would refuse it. The parsed form is
  // not used; the call serves as a check.
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    throw BadReply(
        action, "the reply's NewExternalIPAddress " + Quoted(address) + " is not an IPv4 address");
  }
  return address;
}

}  // namespace portwright
