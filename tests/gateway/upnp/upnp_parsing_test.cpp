// The UPnP client's text handling, fed with canned replies.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "core/failure.h"
#include "core/text.h"
#include "gateway/upnp/igd_description.h"
#include "gateway/upnp/soap.h"
#include "gateway/upnp/ssdp_discovery.h"
#include "gateway/upnp/upnp_errors.h"

namespace portwright {
namespace {

// Used for building requests and as the namespace of the canned responses below.
constexpr const char* kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Wraps whatever it is given, unchecked, so tests can also build envelopes that are empty or hold
// something unexpected.
std::string Envelope(const std::string& inside) {
  return "<?xml version=\"1.0\"?><s:Envelope "
         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" +
         inside + "</s:Body></s:Envelope>";
}

// The values must already be in wire form, as nothing is escaped here. That lets a test choose
// between entities, CDATA and raw bytes.
std::string Response(const std::string& action, const std::string& values) {
  return Envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" + values +
                  "</u:" + action + "Response>");
}

// The code is text and not a number, so that cases can pad it with spaces or make it unreadable.
std::string Fault(const std::string& code) {
  return Envelope(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      code + "</errorCode><errorDescription>x</errorDescription></UPnPError></detail></s:Fault>");
}

// The value that a gateway decoding our request would see.
std::string DecodedArgument(const std::string& request, const std::string& name) {
  // Decodes with an XML parser instead of searching the text, so wrong escaping shows up as a
  // wrong value or as a document that does not load.
  pugi::xml_document document;
  EXPECT_TRUE(document.load_string(request.c_str())) << request;
  // The path is fixed: the document element is the envelope, its first child the body, and the
  // first child of that the action, whose children are the arguments. With two arguments of one
  // name the first is returned.
  for (auto node : document.document_element().first_child().first_child().children()) {
    if (name == node.name()) return node.text().get();
  }
  ADD_FAILURE() << name << " missing in " << request;
  return {};
}

// Tab, line feed and carriage return are written as numeric references, because a parser may
// normalise the raw characters, a carriage return into a line feed for example. The ">" is escaped
// as well, since "]]>" must not appear in character data. Bytes of UTF-8 sequences pass unchanged.
TEST(EscapeXmlCharacterData, EscapesMarkupAndQuotes) {
  struct Case {
    std::string text, wire;
  } cases[] = {
      {"plain", "plain"},
      {"Tom & Jerry's <Game>", "Tom &amp; Jerry&apos;s &lt;Game&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"]]>", "]]&gt;"},
      {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeXmlCharacterData(c.text, "text"), c.wire) << c.text;
}

TEST(EscapeXmlCharacterData, RefusesCharactersXmlCannotCarry) {
  // XML 1.0 has no way to write these control characters, not even as references, so the text must
  // be refused and not altered. The letter after \x01 has to be one that is no hex digit: "\x01b"
  // would be a single character.
  for (const char* text : {"a\x01z", "\x1f", "x\x0b"}) {
    try {
      EscapeXmlCharacterData(text, "The description");
      ADD_FAILURE() << "accepted " << text;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidArgument);
      // The second argument names the value for the user, so it must turn up in the message.
      EXPECT_NE(failure.description().find("The description"), std::string::npos);
    }
  }
}

TEST(SoapRequest, ArgumentsRoundTripThroughAnXmlParser) {
  // The description holds its own closing tag, and the client address below closes its element and
  // opens a second one. Both must arrive as plain text.
  const std::string description = "Tom & Jerry's <Game> \"</NewPortMappingDescription>";
  const auto request =
      BuildSoapRequest(kService, "AddPortMapping",
                       {{"NewPortMappingDescription", description},
                        {"NewInternalClient", "10.0.0.2</NewInternalClient><NewInternalClient>x"}});
  EXPECT_EQ(DecodedArgument(request, "NewPortMappingDescription"), description);
  EXPECT_EQ(DecodedArgument(request, "NewInternalClient"),
            "10.0.0.2</NewInternalClient><NewInternalClient>x");
  // Had the markup gone out unescaped, the raw opening tag would stand before the x; escaped, it
  // starts with "&lt;".
  EXPECT_EQ(request.find("<NewInternalClient>x"), std::string::npos) << "injected: " << request;
}

TEST(SoapResponse, ValuesAreDecoded) {
  // The value mixes named entities, the reference &#65; for "A", and a CDATA section. That section
  // ends at the first "]]>" and so holds a single space; the second "]]>" is ordinary text. The
  // decoder has to join all these pieces in order.
  const auto values = ParseSoapResponse(
      "GetGenericPortMappingEntry", 200,
      Response("GetGenericPortMappingEntry",
               "<NewPortMappingDescription>Tom &amp; Jerry&apos;s &lt;Game&gt; &#65;"
               "<![CDATA[ ]]>]]></NewPortMappingDescription><NewProtocol>TCP</NewProtocol>"));
  EXPECT_EQ(values.at("NewPortMappingDescription"), "Tom & Jerry's <Game> A ]]>");
  EXPECT_EQ(values.at("NewProtocol"), "TCP");
}

// Valid sequences of two, three and four bytes stay as they are. Otherwise each byte that cannot
// be decoded becomes one U+FFFD, written EF BF BD: the overlong pair gives two and the surrogate
// three. The sequence cut short is followed directly by the "<" of the closing tag, which must not
// be swallowed with it.
TEST(SoapResponse, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string value, decoded;
  } cases[] = {
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"yy\xFF\xFE", "yy\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) {
    const auto values =
        ParseSoapResponse("A", 200, Response("A", "<NewValue>" + c.value + "</NewValue>"));
    EXPECT_EQ(values.at("NewValue"), c.decoded) << c.value;
  }
}

// A readable error code decides, whatever the HTTP status: 718 is reported with status 200 too,
// and spaces around 714 are ignored. An unlisted code such as 9999 keeps its number under the name
// UnknownError. When no number can be read, as with "x718" or a body that is no fault, the HTTP
// status 500 takes its place.
TEST(SoapResponse, UpnpErrorsCarryActionCodeAndName) {
  struct Case {
    long status;
    std::string body;
    int code;
    std::string text;
  } cases[] = {
      {500, Fault("718"), 718, "AddPortMapping failed: 718 ConflictInMappingEntry"},
      {500, Fault(" 714 "), 714, "AddPortMapping failed: 714 NoSuchEntryInArray"},
      {500, Fault("9999"), 9999, "AddPortMapping failed: 9999 UnknownError"},
      {200, Fault("718"), 718, "AddPortMapping failed: 718 ConflictInMappingEntry"},
      {500, Fault("x718"), 500, "AddPortMapping failed: 500 UnknownError"},
      {500, "<html>Internal error", 500, "AddPortMapping failed: 500"},
      {500, Envelope("<nothing/>"), 500, "AddPortMapping failed: 500"},
  };
  for (const auto& c : cases) {
    try {
      ParseSoapResponse("AddPortMapping", c.status, c.body);
      ADD_FAILURE() << "no failure for " << c.body;
    } catch (const UpnpActionFailure& failure) {
      EXPECT_EQ(failure.code(), c.code) << c.body;
      // Only the start is compared, so the entries that end in "500" leave open what follows the
      // number.
      EXPECT_EQ(failure.description().rfind(c.text, 0), 0u) << failure.description();
      EXPECT_EQ(failure.number(), UpnpFailureNumber(c.code));
    }
  }
}

TEST(SoapResponse, MalformedRepliesAreFailures) {
  const std::string good =
      Response("GetExternalIPAddress", "<NewExternalIPAddress>1.2.3.4</NewExternalIPAddress>");
  // All of these come with status 200 and carry no error code, so they are bad data and not a
  // refusal by the gateway. The answer to another action is well-formed and must still be
  // rejected.
  const std::string cases[] = {
      good.substr(0, good.size() / 2),  // truncated
      "",
      "not xml at all",
      "<a>unclosed",
      Envelope(""),  // no response
      Response("GetStatusInfo",
               "<NewConnectionStatus>x</NewConnectionStatus>"),  // other action
      "<Other><Body/></Other>",
  };
  for (const auto& body : cases) {
    try {
      ParseSoapResponse("GetExternalIPAddress", 200, body);
      ADD_FAILURE() << "accepted " << body;
    } catch (const UpnpActionFailure& failure) {
      // This handler has to stand before the one for Failure: handlers are tried in order, and the
      // general type would catch this one as well.
      ADD_FAILURE() << "taken as UPnP error: " << failure.description();
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidData) << body;
      EXPECT_EQ(failure.description().rfind("GetExternalIPAddress failed: ", 0), 0u)
          << failure.description();
    }
  }
}

// With a status other than 200 or 500 the body is not taken for an answer. A redirect such as 302
// is a failure too.
TEST(SoapResponse, OtherHttpStatusesAreTransportFailures) {
  EXPECT_THROW(ParseSoapResponse("GetExternalIPAddress", 404, "x"), TransportFailure);
  EXPECT_THROW(ParseSoapResponse("GetExternalIPAddress", 302, ""), TransportFailure);
}

// A valid entry, returned as a new copy on each call, so a test can spoil one field and know that
// this field caused the failure.
SoapValues EntryValues() {
  return {{"NewRemoteHost", ""},
          {"NewExternalPort", "8080"},
          {"NewProtocol", "TCP"},
          {"NewInternalPort", "80"},
          {"NewInternalClient", "10.0.0.2"},
          {"NewEnabled", "1"},
          {"NewPortMappingDescription", "web"},
          {"NewLeaseDuration", "0"}};
}

TEST(MappingEntry, ReadsEveryField) {
  auto values = EntryValues();
  // Whitespace around a number is ignored. The port and the lease below are the largest that fit
  // in 16 and 32 bits.
  values["NewExternalPort"] = " 65535\n";
  values["NewEnabled"] = "0";
  values["NewLeaseDuration"] = "4294967295";
  const auto entry = ParseGenericEntry("GetGenericPortMappingEntry", values);
  EXPECT_EQ(entry.external_port, 65535);
  EXPECT_EQ(entry.protocol, "TCP");
  EXPECT_EQ(entry.internal_port, 80);
  EXPECT_EQ(entry.internal_client, "10.0.0.2");
  EXPECT_FALSE(entry.enabled);
  EXPECT_EQ(entry.description, "web");
  EXPECT_EQ(entry.lease_duration, 4294967295u);
}

// The numbers are chosen so that a careless conversion would accept them: cut to 16 bits, 70000
// becomes 4464, and cut to 32 bits, 4294967296 becomes 0. The twenty nines do not even fit in 64
// bits. Ports start at 1, flags are 0 or 1, and a protocol of blanks counts as missing.
TEST(MappingEntry, MissingOrOutOfRangeValuesAreFailures) {
  struct Case {
    std::string name, value;  // value "<absent>" removes the element
  } cases[] = {
      {"NewExternalPort", "0"},
      {"NewExternalPort", "65536"},
      {"NewExternalPort", "70000"},
      {"NewExternalPort", "-80"},
      {"NewExternalPort", "80abc"},
      {"NewExternalPort", ""},
      {"NewInternalPort", "0"},
      {"NewInternalPort", "99999999999999999999"},
      {"NewLeaseDuration", "-1"},
      {"NewLeaseDuration", "4294967296"},
      {"NewEnabled", "yes"},
      {"NewEnabled", "2"},
      {"NewProtocol", " "},
      {"NewExternalPort", "<absent>"},
      {"NewProtocol", "<absent>"},
      {"NewInternalClient", "<absent>"},
      {"NewPortMappingDescription", "<absent>"},
      {"NewLeaseDuration", "<absent>"},
  };
  for (const auto& c : cases) {
    auto values = EntryValues();
    if (c.value == "<absent>") {
      // Erasing the key is not the same as emptying it: an empty description would be a legal
      // value, a missing one is not.
      values.erase(c.name);
    } else {
      values[c.name] = c.value;
    }
    try {
      ParseGenericEntry("GetGenericPortMappingEntry", values);
      ADD_FAILURE() << c.name << "=" << c.value << " accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidData);
      // The message has to name the offending element, or nobody could tell which part of the
      // entry was bad.
      EXPECT_NE(failure.description().find(c.name), std::string::npos) << failure.description();
    }
  }
}

// An empty address is a legal answer and is passed on as empty, while a missing element is a
// failure. Surrounding blanks are dropped, and an IPv6 address is refused like any other text that
// is not dotted IPv4.
TEST(MappingEntry, ExternalAddressIsEmptyOrIpv4) {
  EXPECT_EQ(ParseExternalAddress("A", {{"NewExternalIPAddress", " 11.0.0.1 "}}), "11.0.0.1");
  EXPECT_EQ(ParseExternalAddress("A", {{"NewExternalIPAddress", ""}}), "");
  for (const char* bad : {"11.0.0", "host", "11.0.0.1<x>", "::1"}) {
    EXPECT_THROW(ParseExternalAddress("A", {{"NewExternalIPAddress", bad}}), Failure) << bad;
  }
  EXPECT_THROW(ParseExternalAddress("A", {}), Failure);
}

// The scheme may be in capitals, the port defaults to 80 and the path to "/". A query directly
// after the host gets that slash in front, so "?x=1" becomes "/?x=1", and a fragment is dropped
// because it is never sent to a server. User names, bracketed IPv6 hosts, an empty host, raw
// spaces and ports outside 1 to 65535 are refused.
TEST(HttpUrls, ParseOnlyPlainHttp) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    int port;
    std::string path;
  } cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", true, "192.168.1.1", 5000, "/rootDesc.xml"},
      {"HTTP://gw/", true, "gw", 80, "/"},
      {"http://10.0.0.1", true, "10.0.0.1", 80, "/"},
      {"http://10.0.0.1:80?x=1", true, "10.0.0.1", 80, "/?x=1"},
      {"http://10.0.0.1/a#frag", true, "10.0.0.1", 80, "/a"},
      {"https://10.0.0.1/", false, "", 0, ""},
      {"file:///etc/passwd", false, "", 0, ""},
      {"http://user@10.0.0.1/", false, "", 0, ""},
      {"http://10.0.0.1:0/", false, "", 0, ""},
      {"http://10.0.0.1:65536/", false, "", 0, ""},
      {"http://10.0.0.1:80x/", false, "", 0, ""},
      {"http://[::1]/", false, "", 0, ""},
      {"http:///path", false, "", 0, ""},
      {"http://10.0.0.1/a b", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto url = ParseHttpUrl(c.text);
    // Has to be an ASSERT: if a URL expected to fail were parsed, or the reverse, the comparisons
    // below would make no sense.
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
}

// A reference with a leading slash replaces the whole path; one without replaces only the last
// segment, so "ctl/IPConn" lands under "/dev/". A full URL may name another port, as 49000 does
// here, but the host must be the same and the scheme plain http.
TEST(HttpUrls, DescriptionReferencesStayOnTheGatewaysHost) {
  const auto base = *ParseHttpUrl("http://192.168.1.1:5000/dev/rootDesc.xml");
  struct Case {
    std::string reference, resolved;  // empty: refused
  } cases[] = {
      {"/ctl/IPConn", "http://192.168.1.1:5000/ctl/IPConn"},
      {"ctl/IPConn", "http://192.168.1.1:5000/dev/ctl/IPConn"},
      {"http://192.168.1.1:49000/upnp/control", "http://192.168.1.1:49000/upnp/control"},
      {"http://10.9.9.9/ctl", ""},
      {"https://192.168.1.1/ctl", ""},
      {"ftp://192.168.1.1/ctl", ""},
  };
  for (const auto& c : cases) {
    const auto resolved = ResolveDescriptionUrl(base, c.reference);
    // A refusal has no value and is mapped to the empty string, which is how the table writes it.
    EXPECT_EQ(resolved.value_or(""), c.resolved) << c.reference;
  }
}

// The services sit in the third nested device, so the parser has to descend to find them. The
// extra text goes directly under the root, which is where URLBase belongs.
std::string Description(const std::string& services, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" + extra +
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<deviceList><device><deviceList><device><serviceList>" +
         services + "</serviceList></device></deviceList></device></deviceList></device></root>";
}

std::string Service(const std::string& type, const std::string& control) {
  return "<service><serviceType>urn:schemas-upnp-org:service:" + type +
         "</serviceType><controlURL>" + control + "</controlURL></service>";
}

// The choice does not depend on the order of the list: an IP connection wins over a PPP one that
// comes first, and version 2 over version 1. Blanks around a control URL are dropped. When URLBase
// is given, relative URLs resolve against it and not against the description's own address, so
// "ctl" becomes "/base/ctl" on port 6000.
TEST(IgdDescription, FindsThePreferredWanService) {
  const std::string url = "http://192.168.1.1:5000/rootDesc.xml";
  struct Case {
    std::string services, extra, type, control;
  } cases[] = {
      {Service("WANIPConnection:1", "/ctl/IPConn"), "", "WANIPConnection:1",
       "http://192.168.1.1:5000/ctl/IPConn"},
      {Service("WANPPPConnection:1", "/ppp") + Service("WANIPConnection:1", "/ip"), "",
       "WANIPConnection:1", "http://192.168.1.1:5000/ip"},
      {Service("WANIPConnection:1", "/v1") + Service("WANIPConnection:2", "/v2"), "",
       "WANIPConnection:2", "http://192.168.1.1:5000/v2"},
      {Service("Layer3Forwarding:1", "/l3") + Service("WANPPPConnection:1", " ppp "), "",
       "WANPPPConnection:1", "http://192.168.1.1:5000/ppp"},
      {Service("WANIPConnection:1", "ctl"), "<URLBase>http://192.168.1.1:6000/base/</URLBase>",
       "WANIPConnection:1", "http://192.168.1.1:6000/base/ctl"},
  };
  for (const auto& c : cases) {
    const auto service = ParseIgdDescription(Description(c.services, c.extra), url);
    EXPECT_EQ(service.service_type, "urn:schemas-upnp-org:service:" + c.type) << c.services;
    EXPECT_EQ(service.control_url, c.control) << c.services;
  }
}

// A service with an empty control URL is treated as if it were not listed. In the URLBase case the
// control URL is relative and harmless by itself; the base alone leads to the other host.
TEST(IgdDescription, UnusableDescriptionsSayWhy) {
  const std::string url = "http://192.168.1.1:5000/rootDesc.xml";
  struct Case {
    std::string xml, why;
  } cases[] = {
      {"<root><device>", "not well-formed"},
      {"<html/>", "not a UPnP device description"},
      {Description(Service("Layer3Forwarding:1", "/l3")), "no WANIPConnection"},
      {Description(Service("WANIPConnection:1", "http://10.6.6.6/ctl")), "another host"},
      {Description(Service("WANIPConnection:1", "/c"), "<URLBase>http://10.6.6.6/</URLBase>"),
       "another host"},
      {Description(Service("WANIPConnection:1", "")), "no WANIPConnection"},
  };
  for (const auto& c : cases) {
    try {
      ParseIgdDescription(c.xml, url);
      ADD_FAILURE() << "accepted " << c.xml;
    } catch (const Failure& failure) {
      EXPECT_NE(failure.description().find(c.why), std::string::npos) << failure.description();
      // The description's address must be in the message too, so that the reader knows which
      // device was meant.
      EXPECT_NE(failure.description().find(url), std::string::npos) << failure.description();
    }
  }
}

// Header names match in any case, the space after the colon is optional, and lines may end in a
// bare line feed. Only a successful response counts, so a NOTIFY is ignored although it has the
// same header. The headers end at the blank line: a LOCATION after it is not read.
TEST(Ssdp, ReadsTheLocationOfSuccessfulAnswers) {
  struct Case {
    std::string datagram, location;  // empty: no location
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: "
       "http://192.168.1.1:5000/rootDesc.xml\r\nST: x\r\n\r\n",
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"HTTP/1.0 200 OK\nlocation:http://10.0.0.1/d.xml  \n\n", "http://10.0.0.1/d.xml"},
      {"HTTP/1.1 404 Not Found\r\nLOCATION: http://10.0.0.1/\r\n\r\n", ""},
      {"NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.1/\r\n\r\n", ""},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\nLOCATION: http://10.0.0.1/\r\n", ""},
      {"HTTP/1.1 200 OK\r\nLOCATION:\r\n\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSsdpLocation(c.datagram).value_or(""), c.location) << c.datagram;
  }
}

TEST(Ssdp, FollowsOnlyTheAnsweringHostOnOurSubnet) {
  LocalInterface lan;
  lan.name = "lan0";
  inet_pton(AF_INET, "192.168.1.20", &lan.address);
  inet_pton(AF_INET, "255.255.255.0", &lan.netmask);
  struct Case {
    std::string location, responder;
    bool followed;
  } cases[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", "192.168.1.1", true},
      {"http://192.168.1.2:5000/rootDesc.xml", "192.168.1.1", false},  // points elsewhere
      {"http://10.0.0.1:5000/rootDesc.xml", "10.0.0.1", false},        // other subnet
      {"http://127.0.0.1:5000/rootDesc.xml", "192.168.1.1", false},
      {"http://gateway.local/rootDesc.xml", "192.168.1.1", false},
      {"https://192.168.1.1/rootDesc.xml", "192.168.1.1", false},
      {"http://192.168.1.20/rootDesc.xml", "192.168.1.20", false},  // ourselves
  };
  for (const auto& c : cases) {
    in_addr responder{};
    // Both sides are kept in network byte order, as inet_pton writes them, so addresses and mask
    // can be combined without conversion.
    inet_pton(AF_INET, c.responder.c_str(), &responder);
    EXPECT_EQ(IsFollowableLocation(c.location, responder, lan), c.followed) << c.location;
  }
}

// Codes of a particular action are shifted: 718 - 600 = 118, which is 0x76, and on top of
// 0x80040300 that gives 0x80040376. The general codes 402 and 500 do not follow this sum and have
// numbers of their own. A code without a name yields UnknownError.
TEST(UpnpErrors, NamesAndNumbers) {
  EXPECT_EQ(UpnpErrorName(713), "SpecifiedArrayIndexInvalid");
  EXPECT_EQ(UpnpErrorName(718), "ConflictInMappingEntry");
  EXPECT_EQ(UpnpErrorName(12), "UnknownError");
  // The cast allows a number with the top bit set to be compared with an unsigned literal.
  EXPECT_EQ(static_cast<std::uint32_t>(UpnpFailureNumber(718)), 0x80040376u);
  EXPECT_EQ(static_cast<std::uint32_t>(UpnpFailureNumber(402)), 0x80040205u);
  EXPECT_EQ(static_cast<std::uint32_t>(UpnpFailureNumber(500)), 0x80040206u);
  const UpnpActionFailure failure("AddPortMapping", 718, "lease 0");
  // The third argument ends up in parentheses after the name; a caller uses it for the details of
  // the request.
  EXPECT_EQ(failure.description(), "AddPortMapping failed: 718 ConflictInMappingEntry (lease 0)");
}

}  // namespace
}  // namespace portwright
