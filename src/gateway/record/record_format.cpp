/*
 * Turns the gateway record into XML text and back again. SerializeGatewayRecord appends each
 * entry's fields through the small writing helpers, and ParseGatewayRecord reads them back through
 * helpers that check presence, characters and range before a value is stored. Reading is strict:
 * the first bad value or repeated key throws a Failure that names the record's origin. Element
 * names, attribute names and value ranges have to agree on both sides, because what one function
 * writes the other must accept at the next read.
 */
#include "gateway/record/record_format.h"

#include <charconv>
#include <set>
#include <utility>

#include <pugixml.hpp>

#include "core/failure.h"
#include "core/ip_address.h"

namespace portwright {
namespace {

// Written as the root element and demanded again on reading, so a changed name makes the records
// already on disk unreadable.
constexpr const char* kRoot = "PortwrightGatewayRecord";
// Far beyond any real time, well within what every field and platform holds.
constexpr std::int64_t kLatestTime = 253402300799;  // 9999-12-31T23:59:59Z

// Appends one attribute with its value escaped for double quotes, so an apostrophe or a ">" may
// stay as it is. A value of a"b followed by a tab comes out as a&quot;b&#9;. The name is appended
// unescaped and must already be a valid XML name.
void Attribute(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  value = value.substr(0, value.find('\0'));  // where a C string would end
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // As references, so that they come back as they were instead of as blanks.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // XML has no way to write the other control characters.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  out += '"';
}

void Number(std::string& out, const char* name, std::int64_t value) {
  Attribute(out, name, std::to_string(value));
}

// Returns the Failure instead of throwing it, so that each caller has a visible throw where its
// control flow ends.
Failure Damaged(const std::string& origin, const std::string& why) {
  return Failure(error::kInvalidData, "the gateway record " + origin + " is damaged: " + why);
}

std::string Where(const pugi::xml_node& node, const char* name) {
  return std::string(node.name()) + "/@" + name;
}

// The view points into the parsed document and is valid only while that document lives, so callers
// copy what they keep. A missing attribute throws, while one that is present but empty gives an
// empty view. Control characters are refused except the three that Attribute writes as references;
// the others would not survive the next write.
std::string_view Text(const pugi::xml_node& node, const char* name, const std::string& origin) {
  const auto attribute = node.attribute(name);
  if (!attribute) throw Damaged(origin, Where(node, name) + " is missing");
  const std::string_view text = attribute.value();
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      throw Damaged(origin, Where(node, name) + " holds a control character");
    }
  }
  return text;
}

// Both bounds are inclusive. from_chars skips no blanks and takes no plus sign, and the end check
// refuses trailing text: "80x" stops at the x, and " 80" does not start at all. A number too large
// for 64 bits is reported through ec. Callers that narrow the result to 32 bits rely on `high`
// fitting there.
std::int64_t ReadNumber(const pugi::xml_node& node, const char* name, std::int64_t low,
                        std::int64_t high, const std::string& origin) {
  const std::string_view text = Text(node, name, origin);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw Damaged(origin, Where(node, name) + " is \"" + std::string(text.substr(0, 40)) +
                              "\", not a number from " + std::to_string(low) + " to " +
                              std::to_string(high));
  }
  return value;
}

// Returns the spelling found in the record. Mappings keep it, while pinholes and leases reduce it
// to "TCP" or "UDP".
std::string ReadProtocol(const pugi::xml_node& node, const std::string& origin) {
  const std::string_view text = Text(node, "Protocol", origin);
  if (!SameProtocol(text, "TCP") && !SameProtocol(text, "UDP")) {
    throw Damaged(origin, Where(node, "Protocol") + " is \"" + std::string(text.substr(0, 40)) +
                              "\", neither TCP nor UDP");
  }
  return std::string(text);
}

}  // namespace

// Checks nothing: callers must keep values within the ranges ParseGatewayRecord accepts, or the
// text written is refused at the next read. Entries keep the order of their lists.
std::string SerializeGatewayRecord(const GatewayRecordContent& content) {
  std::string out = "<?xml version=\"1.0\"?>\n<";
  out += kRoot;
  out += " version=\"1\">\n";
  out += content.mappings.empty() ? "  <Mappings />\n" : "  <Mappings>\n";
  for (const RecordedMapping& m : content.mappings) {
    out += "    <Mapping";
    Number(out, "ExternalPort", m.external_port);
    Attribute(out, "Protocol", m.protocol);
    Number(out, "InternalPort", m.internal_port);
    Attribute(out, "InternalClient", m.internal_client);
    Attribute(out, "Description", m.description);
    out += " />\n";
  }
  if (!content.mappings.empty()) out += "  </Mappings>\n";
  out += content.pinholes.empty() ? "  <Pinholes />\n" : "  <Pinholes>\n";
  for (const RecordedPinhole& p : content.pinholes) {
    out += "    <Pinhole";
    Number(out, "UniqueID", p.unique_id);
    Attribute(out, "Protocol", p.protocol);
    Number(out, "InternalPort", p.internal_port);
    Attribute(out, "InternalClient", p.internal_client);
    Number(out, "LeaseTime", p.lease_seconds);
    Number(out, "Renewed", p.renewed_at);
    Number(out, "Ends", p.ends_at);
    Attribute(out, "Description", p.description);
    out += " />\n";
  }
  if (!content.pinholes.empty()) out += "  </Pinholes>\n";
  // Written only when there are any, so that a record of UPnP mappings alone stays as it was.
  if (!content.leases.empty()) out += "  <Leases>\n";
  for (const RecordedLease& l : content.leases) {
    out += "    <Lease";
    Number(out, "ExternalPort", l.external_port);
    Attribute(out, "Protocol", l.protocol);
    Attribute(out, "Method", l.method);
    // Left out when empty, since the parser asks for a nonce only when the method is PCP.
    if (!l.nonce.empty()) Attribute(out, "Nonce", l.nonce);
    Number(out, "InternalPort", l.internal_port);
    Attribute(out, "InternalClient", l.internal_client);
    Attribute(out, "Gateway", l.gateway);
    Attribute(out, "ExternalAddress", l.external_address);
    Number(out, "Lifetime", l.lifetime_seconds);
    Number(out, "Renewed", l.renewed_at);
    Number(out, "Ends", l.ends_at);
    Number(out, "Epoch", l.epoch);
    out += " />\n";
  }
  if (!content.leases.empty()) out += "  </Leases>\n";
  out += "</";
  out += kRoot;
  out += ">\n";
  return out;
}

// Gives the whole record or throws, never a part of it. GatewayRecordFile reads before it writes,
// so a damaged file stops a change instead of being replaced by whatever could still be read.
// Empty text is an error too; only a missing file counts as an empty record, and ReadFile decides
// that.
GatewayRecordContent ParseGatewayRecord(std::string_view xml, const std::string& origin) {
  pugi::xml_document doc;
  // No end-of-line normalisation: a carriage return in a description must survive.
  const unsigned options = pugi::parse_default & ~pugi::parse_eol;
  const auto parsed = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    throw Failure(error::kInvalidData, "the gateway record " + origin +
                                           " is not readable XML: " + parsed.description() +
                                           " at offset " + std::to_string(parsed.offset));
  }
  const auto root = doc.document_element();
  if (std::string_view(root.name()) != kRoot) {
    throw Failure(error::kInvalidData,
                  "the gateway record " + origin + " has no " + kRoot + " element");
  }
  // A record without a version is read as version 1. Another version is refused outright, because
  // a change rewrites the whole file and would drop whatever this parser does not read.
  if (const auto version = root.attribute("version");
      version && std::string_view(version.value()) != "1") {
    throw Failure(error::kInvalidData, "the gateway record " + origin + " is of version \"" +
                                           std::string(version.value()).substr(0, 20) +
                                           "\", which this Portwright does not know");
  }
  GatewayRecordContent content;
  std::set<std::pair<std::int64_t, std::string>> mapping_keys;
  // A missing list element gives a null node with no children, so it reads as an empty list.
  for (const auto node : root.child("Mappings").children("Mapping")) {
    RecordedMapping m;
    m.external_port = static_cast<std::int32_t>(ReadNumber(node, "ExternalPort", 1, 65535, origin));
    m.protocol = ReadProtocol(node, origin);
    m.internal_port = static_cast<std::int32_t>(ReadNumber(node, "InternalPort", 1, 65535, origin));
    m.internal_client = std::string(Text(node, "InternalClient", origin));
    if (!ParseIpv4(m.internal_client)) {
      throw Damaged(origin, "a mapping's InternalClient \"" + m.internal_client.substr(0, 40) +
                                "\" is no IPv4 address");
    }
    m.description = std::string(Text(node, "Description", origin));
    // The key uses one fixed spelling, so two entries for port 80 collide even when their
    // protocols are spelled differently.
    const bool tcp = SameProtocol(m.protocol, "TCP");
    if (!mapping_keys.insert({m.external_port, tcp ? "TCP" : "UDP"}).second) {
      throw Damaged(origin, "the mapping of external port " + std::to_string(m.external_port) +
                                " " + m.protocol + " is recorded twice");
    }
    content.mappings.push_back(std::move(m));
  }
  std::set<std::int64_t> ids;
  std::set<std::pair<std::int64_t, std::string>> pinhole_keys;
  for (const auto node : root.child("Pinholes").children("Pinhole")) {
    RecordedPinhole p;
    p.unique_id =
        static_cast<std::int32_t>(ReadNumber(node, "UniqueID", kNoPinholeId, 65535, origin));
    p.protocol = SameProtocol(ReadProtocol(node, origin), "TCP") ? "TCP" : "UDP";
    p.internal_port = static_cast<std::int32_t>(ReadNumber(node, "InternalPort", 1, 65535, origin));
    const std::string client(Text(node, "InternalClient", origin));
    const auto address = ParseIpv6(client);
    if (!address) {
      throw Damaged(
          origin, "a pinhole's InternalClient \"" + client.substr(0, 40) + "\" is no IPv6 address");
    }
    // Stored in the formatter's spelling, so different spellings of one address compare equal as
    // text.
    p.internal_client = FormatIpv6(*address);
    p.lease_seconds = static_cast<std::int32_t>(ReadNumber(node, "LeaseTime", 1, 86400, origin));
    p.renewed_at = ReadNumber(node, "Renewed", 0, kLatestTime, origin);
    // The margin lets a pinhole renewed at the latest time still carry the longest lease of 86400
    // seconds. That Ends equals Renewed plus LeaseTime is not checked.
    p.ends_at = ReadNumber(node, "Ends", 0, kLatestTime + 86400, origin);
    p.description = std::string(Text(node, "Description", origin));
    // Several pinholes may carry kNoPinholeId, so it never enters the set; a real ID may appear
    // once. Port and protocol must be unique either way.
    if (p.unique_id != kNoPinholeId && !ids.insert(p.unique_id).second) {
      throw Damaged(origin, "pinhole ID " + std::to_string(p.unique_id) + " is recorded twice");
    }
    if (!pinhole_keys.insert({p.internal_port, p.protocol}).second) {
      throw Damaged(origin, "the pinhole of port " + std::to_string(p.internal_port) + " " +
                                p.protocol + " is recorded twice");
    }
    content.pinholes.push_back(std::move(p));
  }
  std::set<std::pair<std::int64_t, std::string>> lease_keys;
  // Leases are checked on their own: nothing here requires a mapping with the same external port
  // and protocol.
  for (const auto node : root.child("Leases").children("Lease")) {
    RecordedLease l;
    l.external_port = static_cast<std::int32_t>(ReadNumber(node, "ExternalPort", 1, 65535, origin));
    l.protocol = SameProtocol(ReadProtocol(node, origin), "TCP") ? "TCP" : "UDP";
    l.method = std::string(Text(node, "Method", origin));
    // The method is matched exactly, so "pcp" is refused. A PCP nonce is 12 bytes, hence 24
    // digits, and upper case is refused so that equal nonces are equal text.
    if (l.method == "PCP") {
      l.nonce = std::string(Text(node, "Nonce", origin));
      if (l.nonce.size() != 24 ||
          l.nonce.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw Damaged(origin, "a lease's Nonce \"" + l.nonce.substr(0, 40) +
                                  "\" is not 24 lower-case hex digits");
      }
    } else if (l.method != "NAT-PMP") {
      throw Damaged(
          origin, "a lease's Method \"" + l.method.substr(0, 40) + "\" is neither PCP nor NAT-PMP");
    }
    l.internal_port = static_cast<std::int32_t>(ReadNumber(node, "InternalPort", 1, 65535, origin));
    l.internal_client = std::string(Text(node, "InternalClient", origin));
    l.gateway = std::string(Text(node, "Gateway", origin));
    // Pointers keep the two strings from being copied into the list.
    for (const std::string* address : {&l.internal_client, &l.gateway}) {
      if (!ParseIpv4(*address)) {
        throw Damaged(origin,
                      "a lease's address \"" + address->substr(0, 40) + "\" is no IPv4 address");
      }
    }
    // Needs only to be present; its text is not parsed as an address.
    l.external_address = std::string(Text(node, "ExternalAddress", origin));
    l.lifetime_seconds =
        static_cast<std::int32_t>(ReadNumber(node, "Lifetime", 1, 2147483647, origin));
    l.renewed_at = ReadNumber(node, "Renewed", 0, kLatestTime, origin);
    l.ends_at = ReadNumber(node, "Ends", 0, kLatestTime + 2147483647, origin);
    // The bound is the largest unsigned 32-bit number, the width of the epoch in both protocols,
    // so the value is not narrowed to a signed 32-bit one as the lifetime is.
    l.epoch = ReadNumber(node, "Epoch", 0, 4294967295, origin);
    if (!lease_keys.insert({l.external_port, l.protocol}).second) {
      throw Damaged(origin, "the lease of external port " + std::to_string(l.external_port) + " " +
                                l.protocol + " is recorded twice");
    }
    content.leases.push_back(std::move(l));
  }
  return content;
}

}  // namespace portwright
