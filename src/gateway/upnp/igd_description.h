#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace portwright {

// An http:// URL with a host name or IPv4 literal; no user part, no IPv6.
struct HttpUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";  // path and query, always starting with '/'

  std::string ToString() const;
};

// The URL, or nothing when it is not such an http URL.
std::optional<HttpUrl> ParseHttpUrl(std::string_view text);

// The reference resolved against the base as a description's URLs are (absolute, host
// relative or path relative); nothing when it is not http or names another host than the
// base, so that a description cannot send our actions elsewhere.
std::optional<std::string> ResolveDescriptionUrl(const HttpUrl& base, std::string_view reference);

// The WAN connection service of a gateway.
struct IgdService {
  std::string service_type;
  std::string control_url;
};

// Finds WANIPConnection:2, WANIPConnection:1 or WANPPPConnection:1 (in that order of
// preference) anywhere in the device description fetched from `description_url`, and
// resolves its control URL. Throws Failure (invalid data) saying why no service is usable.
IgdService ParseIgdDescription(std::string_view xml, const std::string& description_url);

// The services of a gateway that Portwright uses: its WAN connection, as ParseIgdDescription
// finds it, and its IPv6 firewall control (WANIPv6FirewallControl:1) when it offers one with a
// control URL on the description's host.
struct IgdServices {
  IgdService wan;
  std::optional<IgdService> firewall;
};
IgdServices ParseIgdServices(std::string_view xml, const std::string& description_url);

}  // namespace portwright
