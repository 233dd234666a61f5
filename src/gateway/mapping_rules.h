#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What a mapping collection accepts, as the gateway client applies it before it sends anything
// and as plan predicts it.
namespace portwright {

// The longest mapping description, in bytes, that gateways are known to keep: miniupnpd keeps
// its descriptions in 64 bytes with the terminator and lists a longer one cut short with
// bytes that were never sent. The description is sent whole all the same; only `check` warns.
inline constexpr std::size_t kMappingDescriptionBytes = 63;

// Throws Failure (invalid argument) unless `port` is a port number from 1 to 65535: a
// mapping's ports are checked before a request goes to the gateway. `action` and `name` say
// which ("AddPortMapping", "external port").
void RequireMappingPort(std::string_view action, std::string_view name, std::int32_t port);

// Throws Failure (invalid argument) unless `protocol` is TCP or UDP, in any letter case and
// without blanks: gateways take other texts (as TCP, some of them) and the gateway record could
// not hold such a mapping. `action` names the request ("AddPortMapping").
void RequireMappingProtocol(std::string_view action, std::string_view protocol);

}  // namespace portwright
