#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace portwright {

// A port number from text as a person writes it in the configuration file: blanks, tabs and
// line breaks around it are ignored, a "+" may lead, and what is left must be decimal digits
// only with a value from 1 to 65535. The one rule for every port field; nothing otherwise.
std::optional<std::int32_t> ParsePortNumber(std::string_view text);

}  // namespace portwright
