/*
 * Translates a firewall entry's scope number to its address text and back. Only the scopes with a
 * fixed text have one; a custom scope gives an empty view, as its address list cannot be told from
 * the number. The way back splits the text at commas and compares the tokens without regard to
 * ASCII letter case.
 */
#include "core/firewall_numbers.h"

namespace portwright {
namespace {

bool IsLocalSubnetToken(std::string_view token) {
  if (token.size() != kRemoteAddressesLocalSubnet.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char a = token[i], b = kRemoteAddressesLocalSubnet[i];
    const char lower_a = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
    const char lower_b = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
    if (lower_a != lower_b) return false;
  }
  return true;
}

}  // namespace

std::string_view RemoteAddressesOfScope(std::int32_t scope) {
  if (scope == kScopeAll) return kRemoteAddressesAll;
  if (scope == kScopeLocalSubnet) return kRemoteAddressesLocalSubnet;
  return {};
}

std::int16_t ScopeOfRemoteAddresses(std::string_view addresses) {
  if (addresses == kRemoteAddressesAll) return kScopeAll;
  if (addresses.empty()) return kScopeCustom;
  // Only "LocalSubnet" tokens, each one as often as it likes, is still the local subnet.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = addresses.find(',', start);
    const auto token =
        addresses.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // Tokens are not trimmed or skipped: "LocalSubnet," ends in an empty token and so reads as
    // custom.
    if (!IsLocalSubnetToken(token)) return kScopeCustom;
    if (comma == std::string_view::npos) return kScopeLocalSubnet;
    start = comma + 1;
  }
}

}  // namespace portwright
