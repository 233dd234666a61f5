/*
 * Builds the strings with which the port configuration is found and addressed, and turns its scope
 * and protocol words into firewall numbers. The functions keep no state and can be called in any
 * order. AbsoluteFieldPath puts the root in front of what FieldPath returns, so a change to the
 * line syntax reaches both forms.
 */
#include "xmldoc/port_config.h"

#include <algorithm>
#include <filesystem>

namespace portwright {
namespace {

// Only A to Z change, whatever the locale; the bytes of multi-byte characters pass through as they
// are.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

}  // namespace

std::string FileBesideProgram(std::string_view folder, std::string_view name) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string path(folder);
  // A folder that already ends in a separator (the file system root) gets no second one.
  if (path.empty() || (path.back() != '/' && path.back() != kSeparator)) path += kSeparator;
  path += name;
  return path;
}

std::string SectionPath(std::string_view section) {
  return "/Quorvel/" + std::string(section);
}

std::string FieldPath(std::string_view section, std::int32_t index, std::string_view field) {
  std::string path(section);
  path += "/Line[";
  // The index is written as given, without a range check: section "S", index 2 and field "F" give
  // "S/Line[2]/F".
  path += std::to_string(index);
  path += "]/";
  path += field;
  return path;
}

std::string AbsoluteFieldPath(std::string_view section, std::int32_t index,
                              std::string_view field) {
  return "/Quorvel/" + FieldPath(section, index, field);
}

std::string SubstituteTarget(std::string_view text, std::string_view folder) {
  constexpr std::string_view kTarget = "%Target%";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t found = text.find(kTarget, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(folder);
    // The search goes on in the input, not in the output, so a folder that itself contains the
    // placeholder is not expanded again. With "%Target%/a" and folder "/opt", the match at 0 moves
    // pos to 8 and the rest, "/a", gives "/opt/a".
    pos = found + kTarget.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::int16_t ScopeFromText(std::string_view text) {
  return AsciiLower(text) == "all" ? kScopeAll : kScopeLocalSubnet;
}

std::int16_t FirewallProtocolFromText(std::string_view text) {
  return AsciiLower(text) == "tcp" ? kProtocolTcp : kProtocolUdp;
}

}  // namespace portwright
