/*
 * Checks the port and program path of a firewall entry and refuses bad ones with an
 * invalid-argument Failure that quotes the port text or the entry's name. PortToSet and
 * PortToRemove both convert text through ParsePortNumber and differ only in wording, while the
 * Require functions test values an entry already holds and return silently when they pass.
 */
#include "firewall/entry_rules.h"

#include "core/failure.h"
#include "core/firewall_numbers.h"
#include "core/port_number.h"

namespace portwright {

std::string OpenPortIdentity(std::int32_t port, std::int32_t protocol) {
  return std::to_string(port) + "/" + (protocol == kProtocolTcp ? "TCP" : "UDP");
}

std::int32_t PortToSet(const std::string& port) {
  const auto number = ParsePortNumber(port);
  if (!number) {
    throw Failure(error::kInvalidArgument,
                  "the port \"" + port + "\" is not a port number from 1 to 65535");
  }
  return *number;
}

std::int32_t PortToRemove(const std::string& port) {
  const auto number = ParsePortNumber(port);
  if (!number) {
    throw Failure(error::kInvalidArgument, "cannot remove the open port \"" + port +
                                               "\": not a port number from 1 to 65535");
  }
  return *number;
}

void RequireOpenPortNumber(const std::string& name, std::int32_t port) {
  // An entry starts without a port, and a refused Port leaves it so.
  if (port == 0) {
    throw Failure(error::kInvalidArgument,
                  "the open port \"" + name +
                      "\" has no port number: its Port was never set, or was refused (it must "
                      "be a whole number from 1 to 65535)");
  }
  // Zero was refused above, so this catches negative numbers and those past the range, such as
  // 70000, and reports the number itself.
  if (port < 1 || port > 65535) {
    throw Failure(error::kInvalidArgument, "the open port \"" + name +
                                               "\" has no port number from 1 to 65535 (it has " +
                                               std::to_string(port) + ")");
  }
}

// Tests only for an empty path; whether the program exists is not looked at here.
void RequireProgramPath(const std::string& name, const std::string& path) {
  if (path.empty()) {
    throw Failure(error::kInvalidArgument,
                  "the authorized application \"" + name + "\" has no program path");
  }
}

}  // namespace portwright
