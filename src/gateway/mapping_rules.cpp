#include "gateway/mapping_rules.h"

#include <string>

#include "core/failure.h"

namespace portwright {

void RequireMappingPort(std::string_view action, std::string_view name, std::int32_t port) {
  if (port < 1 || port > 65535) {
    throw Failure(error::kInvalidArgument, std::string(action) +
                                               " refused before sending: " + std::string(name) +
                                               " " + std::to_string(port) + " is outside 1..65535");
  }
}

}  // namespace portwright
