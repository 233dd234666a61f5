/*
 * Turns a gateway's device description into the control URLs that actions are sent to. The XML is
 * walked once to collect its services, the base URL is settled, and then the firewall and WAN
 * services are picked and their URLs resolved against that base. Each URL goes through
 * ParseHttpUrl, and one that leaves the host the description came from is not accepted.
 */
#include "gateway/upnp/igd_description.h"

#include <array>
#include <charconv>
#include <pugixml.hpp>
#include <vector>

#include "core/failure.h"
#include "core/text.h"

namespace portwright {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Looks at direct children only and takes the first with that local name, whatever its namespace
// prefix. Its plain and CDATA pieces are joined before trimming. A missing element and a blank one
// both give an empty string, which the callers treat alike.
std::string ChildText(pugi::xml_node parent, std::string_view name) {
  for (auto child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child.name()) == name) {
      std::string text;
      for (auto part : child.children()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
          text += part.value();
        }
      }
      return std::string(Trim(text));
    }
  }
  return {};
}

// Gathers services at any depth, in document order, since gateways nest the WAN service inside
// embedded devices. Incomplete ones are kept with empty strings and skipped later.
struct ServiceCollector : pugi::xml_tree_walker {
  std::vector<std::pair<std::string, std::string>> services;  // type, control URL
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element && LocalName(node.name()) == "service") {
      services.emplace_back(ChildText(node, "serviceType"), ChildText(node, "controlURL"));
    }
    // Returning false would end the whole walk.
    return true;
  }
};

}  // namespace

std::string HttpUrl::ToString() const {
  std::string text = "http://" + host;
  if (port != 80) text += ":" + std::to_string(port);
  return text + path;
}

std::optional<HttpUrl> ParseHttpUrl(std::string_view text) {
  text = Trim(text);
  constexpr std::string_view kScheme = "http://";
  if (!StartsWithNoCase(text, kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  // The authority ends at the first of these characters, so a query may follow the host directly:
  // after the scheme, "router:5000?x=1#top" gives host "router", port 5000 and path "/?x=1".
  const auto authority_end = text.find_first_of("/?#");
  const auto authority = text.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? "" : text.substr(authority_end);
  HttpUrl url;
  const auto colon = authority.find(':');
  const auto host = authority.substr(0, colon);
  if (host.empty()) return std::nullopt;
  // Leaving out '@' and brackets is what refuses user parts and IPv6 literals.
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return std::nullopt;
  }
  url.host = std::string(host);
  if (colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so the end test is what refuses
    // "80x". The value is read into a wider type, so 70000 fails the range test instead of
    // wrapping to a valid port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  // A fragment is never sent to a server, so it is dropped before the path is checked and stored.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  for (char c : rest) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (rest.empty()) {
    url.path = "/";
  } else if (rest.front() == '?') {
    url.path = "/" + std::string(rest);
  } else {
    url.path = std::string(rest);
  }
  return url;
}

std::optional<std::string> ResolveDescriptionUrl(const HttpUrl& base, std::string_view reference) {
  reference = Trim(reference);
  std::optional<HttpUrl> resolved;
  if (reference.find("://") != std::string_view::npos) {
    resolved = ParseHttpUrl(reference);
  } else {
    HttpUrl joined = base;
    if (!reference.empty() && reference.front() == '/') {
      joined.path = std::string(reference);
    } else {
      // The last '/' is searched for only up to the query, since a query may contain slashes
      // itself. With base path "/igd/desc.xml?a=/b" the reference "ctl" becomes "/igd/ctl".
      // Without a query the search covers the whole path, which starts with '/' and so always has
      // one.
      const auto query = joined.path.find('?');
      const auto directory_end = joined.path.rfind('/', query);
      joined.path = joined.path.substr(0, directory_end + 1) + std::string(reference);
    }
    // Parsing the joined text again puts the reference through the same character checks and
    // removes its fragment.
    resolved = ParseHttpUrl(joined.ToString());
  }
  // Only the host has to match; another port is accepted. The comparison is by text, so a name
  // does not match the numeric address it stands for.
  if (!resolved || resolved->host != base.host) return std::nullopt;
  return resolved->ToString();
}

IgdService ParseIgdDescription(std::string_view xml, const std::string& description_url) {
  return ParseIgdServices(xml, description_url).wan;
}

IgdServices ParseIgdServices(std::string_view xml, const std::string& description_url) {
  const auto fail = [&](const std::string& why) {
    return Failure(error::kInvalidData,
                   "The gateway description at " + description_url + " " + why);
  };
  const auto location = ParseHttpUrl(description_url);
  if (!location) throw fail("has no usable http URL");
  pugi::xml_document document;
  const auto parsed = document.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!parsed) {
    throw fail(std::string("is not well-formed XML (") + parsed.description() + " at byte " +
               std::to_string(parsed.offset) + ")");
  }
  auto root = document.document_element();
  if (LocalName(root.name()) != "root") throw fail("is not a UPnP device description");
  ServiceCollector collector;
  root.traverse(collector);
  HttpUrl base = *location;
  // URLBase, when given, replaces the fetched URL as the base, but it is held to the fetched URL's
  // host first. Otherwise the later host checks would compare against whatever it names.
  if (const std::string url_base = ChildText(root, "URLBase"); !url_base.empty()) {
    const auto parsed_base = ParseHttpUrl(url_base);
    if (!parsed_base || parsed_base->host != location->host) {
      throw fail("names a base URL on another host or scheme");
    }
    base = *parsed_base;
  }
  constexpr std::array<std::string_view, 3> kPreferred{
      "urn:schemas-upnp-org:service:WANIPConnection:2",
      "urn:schemas-upnp-org:service:WANIPConnection:1",
      "urn:schemas-upnp-org:service:WANPPPConnection:1"};
  std::optional<IgdService> firewall;
  // This has to run before the WAN search, which returns as soon as it finds its service.
  for (const auto& [type, control] : collector.services) {
    if (type != "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1" || control.empty()) {
      continue;
    }
    // One that points elsewhere is not used; the WAN service may still be.
    if (const auto resolved = ResolveDescriptionUrl(base, control)) {
      firewall = IgdService{type, *resolved};
      break;
    }
  }
  // With the preference in the outer loop, rank beats document order: a WANIPConnection:1 listed
  // after a WANPPPConnection:1 is still chosen.
  for (const auto wanted : kPreferred) {
    for (const auto& [type, control] : collector.services) {
      if (type != wanted || control.empty()) continue;
      const auto resolved = ResolveDescriptionUrl(base, control);
      // Unlike the firewall, a WAN service pointing elsewhere ends the search with an error; less
      // preferred services are not tried.
      if (!resolved) throw fail("gives a control URL on another host or scheme");
      return IgdServices{IgdService{type, *resolved}, std::move(firewall)};
    }
  }
  throw fail("offers no WANIPConnection or WANPPPConnection service");
}

}  // namespace portwright
