#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/failure.h"
#include "gateway/upnp/ssdp_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  try {
    const auto location = portwright::ParseSsdpLocation(datagram);
    if (location) {
      portwright::LocalInterface lan{"lan0", {}, {}};
      ::inet_pton(AF_INET, "192.168.1.10", &lan.address);
      ::inet_pton(AF_INET, "255.255.255.0", &lan.netmask);
      in_addr responder{};
      ::inet_pton(AF_INET, "192.168.1.1", &responder);
      (void)portwright::IsFollowableLocation(*location, responder, lan);
    }
  } catch (const portwright::Failure&) {
  }
  return 0;
}
