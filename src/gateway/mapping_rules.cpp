/*
 * Refuses mapping ports and protocols that must not reach the gateway, by throwing an
 * invalid-argument Failure that names the action and the refused value.
 */
#include "gateway/mapping_rules.h"

#include <string>

#include "core/failure.h"

namespace portwright {

// The port comes as a 32-bit number, so that 0, negative values and 65536 arrive unwrapped and can
// be refused and shown.
void RequireMappingPort(std::string_view action, std::string_view name, std::int32_t port) {
  if (port < 1 || port > 65535) {
    throw Failure(error::kInvalidArgument, std::string(action) +
                                               " refused before sending: " + std::string(name) +
                                               " " + std::to_string(port) + " is outside 1..65535");
  }
}

void RequireMappingProtocol(std::string_view action, std::string_view protocol) {
  std::string upper(protocol);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper != "TCP" && upper != "UDP") {
    // A text of over 40 bytes is cut to its first 40 plus "..." to keep the message short.
    const std::string shown =
        protocol.size() > 40 ? std::string(protocol.substr(0, 40)) + "..." : std::string(protocol);
    throw Failure(error::kInvalidArgument, std::string(action) +
                                               " refused before sending: protocol \"" + shown +
                                               "\" is neither TCP nor UDP");
  }
}

}  // namespace portwright
