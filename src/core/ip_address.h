#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IP address texts, read and written without the platform's socket library.
namespace portwright {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// A dotted-quad IPv4 address ("192.168.1.2": four decimal numbers 0 to 255, no leading zeros,
// nothing else); nothing otherwise.
std::optional<Ipv4Bytes> ParseIpv4(std::string_view text);

// An IPv6 address in any of its text forms ("2001:db8::1", "::ffff:192.0.2.1"); no zone, no
// prefix length, no brackets. Nothing otherwise.
std::optional<Ipv6Bytes> ParseIpv6(std::string_view text);

// The canonical text form of an IPv6 address (lower case, the longest run of two or more zero
// groups shortened to "::", the first of equal runs).
std::string FormatIpv6(const Ipv6Bytes& address);

}  // namespace portwright
