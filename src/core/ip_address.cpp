/*
 * Reads IPv4 and IPv6 texts into bytes in network order and writes IPv6 bytes back as text. IPv6
 * parsing cuts the text at "::", turns each side into 16-bit groups and fills the gap with zeros;
 * a dotted tail goes through the IPv4 parser. Bad input gives nullopt, never a partial address. No
 * state is kept between calls.
 */
#include "core/ip_address.h"

#include <vector>

namespace portwright {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups of one side of "::": hexadecimal groups of 1 to 4 digits, the last of which may
// be a dotted IPv4 address (two groups).
std::optional<std::vector<std::uint16_t>> Groups(std::string_view text, bool may_end_in_ipv4) {
  std::vector<std::uint16_t> groups;
  // An empty side is no error but zero groups, which lets "::" alone mean sixteen zero bytes.
  if (text.empty()) return groups;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    const std::string_view part = text.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos && may_end_in_ipv4 &&
        part.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(part);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return groups;
    }
    if (part.empty() || part.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (groups.size() > 8) return std::nullopt;
    if (colon == std::string_view::npos) return groups;
    start = colon + 1;
  }
}

}  // namespace

std::optional<Ipv4Bytes> ParseIpv4(std::string_view text) {
  Ipv4Bytes bytes{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t begin = at;
    unsigned value = 0;
    // At most three digits are taken: in "1234" the 4 is left over, and the next check for a dot
    // or the end refuses it.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - begin;
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

std::optional<Ipv6Bytes> ParseIpv6(std::string_view text) {
  std::vector<std::uint16_t> groups;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto all = Groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    groups = std::move(*all);
  } else {
    // Searching from gap + 1 also catches ":::", whose second pair overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    auto head = Groups(text.substr(0, gap), false);
    auto tail = Groups(text.substr(gap + 2), true);
    // The gap must stand for at least one group, so eight written groups beside "::" are refused.
    if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
    groups = std::move(*head);
    // "2001:db8::1" has two head groups and one tail group: the head is padded to seven, then the
    // tail makes eight.
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
  }
  Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return bytes;
}

std::string FormatIpv6(const Ipv6Bytes& address) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = address[2 * i] << 8 | address[2 * i + 1];
  std::size_t best = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  // A single zero group is written as 0. The loop below never reaches index 8, so nothing is
  // shortened then.
  if (best_length < 2) best = 8;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[i] >> shift) & 0xf;
      // Leading zeros are dropped, but the last digit is written even when it is zero, so a zero
      // group gives "0".
      if (digit != 0 || started || shift == 0) {
        text += kHex[digit];
        started = true;
      }
    }
  }
  return text;
}

}  // namespace portwright
