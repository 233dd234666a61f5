#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "operations/pinhole_operations.h"

// portwright-cli's IPv6 pinhole commands: config-pinholes, clear-pinholes, query-pinholes.
namespace portwright {

inline constexpr std::string_view kConfigPinholes = "config-pinholes";
inline constexpr std::string_view kClearPinholes = "clear-pinholes";
inline constexpr std::string_view kQueryPinholes = "query-pinholes";

bool IsPinholeCommand(std::string_view command);

// Runs the command, prints its result document to `out` and returns the exit status of the
// other commands: 0 success, 1 the document reports an error, 2 a failure escaped (its
// reason on `err`).
int RunPinholeCommand(std::string_view command, const PinholeContext& context, std::ostream& out,
                      std::ostream& err);

}  // namespace portwright
