#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/failure.h"

namespace portwright {

// Counts and indexes of configuration lines and gateway records are 16-bit signed; a value
// outside that range is an overflow failure that names what overflowed and the value.
inline std::int16_t ToCount16(std::int64_t value, std::string_view what) {
  if (value < INT16_MIN || value > INT16_MAX) {
    throw Failure(error::kOverflow, "Overflow: " + std::string(what) + " is " +
                                        std::to_string(value) +
                                        ", outside the 16-bit range -32768..32767");
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace portwright
