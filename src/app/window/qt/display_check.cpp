/*
 * Judges from environment variables alone whether Qt could have a display, without starting Qt or
 * contacting a display server. With no platform chosen, either display variable is enough;
 * otherwise the chosen list is split and the first entry whose need is met ends the search with an
 * empty reason. A display that is set but unreachable therefore passes here.
 */
#include "app/window/qt/display_check.h"

#include <string_view>
#include <vector>

namespace portwright {
namespace {

bool IsSet(const EnvironmentLookup& getenv, const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0';
}

// Empty parts are dropped, so "xcb;;wayland" gives two entries. The views point into the caller's
// text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    if (!text.substr(0, at).empty()) parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::string MissingDisplayReason(const EnvironmentLookup& getenv) {
  const bool x11 = IsSet(getenv, "DISPLAY");
  const bool wayland = IsSet(getenv, "WAYLAND_DISPLAY");
  const char* chosen = getenv("QT_QPA_PLATFORM");
  if (chosen == nullptr || *chosen == '\0') {
    if (x11 || wayland) return {};
    return "no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  // Qt tries a list "a;b" in order; each entry may carry ":arguments".
  for (const std::string_view entry : Split(chosen, ';')) {
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
      if (x11) return {};
    } else if (name.starts_with("wayland")) {
      if (wayland) return {};
    } else {
      // offscreen, minimal, vnc, eglfs, linuxfb and the like need no display server.
      return {};
    }
  }
  return "no display is available for QT_QPA_PLATFORM=" + std::string(chosen) +
         " (DISPLAY or WAYLAND_DISPLAY is not set)";
}

}  // namespace portwright
