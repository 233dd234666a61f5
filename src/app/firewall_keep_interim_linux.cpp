// Stands in for the firewall backend's keep until the backend provides it.
#include "core/failure.h"
#include "firewall/linux/firewall_linux.h"

namespace portwright {

std::string KeepLinuxFirewall(const std::filesystem::path& /*store_path*/) {
  throw Failure(error::kUnspecified, "keeping the host firewall is not built in yet");
}

}  // namespace portwright
