#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/failure.h"
#include "gateway/upnp/soap.h"

namespace {

// The reply is read as the answer to the action whose response it names, so that each input
// is parsed once per status rather than once per action.
std::string_view ActionOf(std::string_view body) {
  for (const std::string_view action :
       {"GetGenericPortMappingEntry", "GetSpecificPortMappingEntry", "AddPortMapping"}) {
    if (body.find(action) != std::string_view::npos) return action;
  }
  return "GetExternalIPAddress";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string_view action = ActionOf(body);
  // A gateway's error replies come with HTTP 500.
  for (const long status : {200L, 500L}) {
    try {
      const portwright::SoapValues values = portwright::ParseSoapResponse(action, status, body);
      if (action == "GetGenericPortMappingEntry") {
        (void)portwright::ParseGenericEntry(action, values);
      } else if (action == "GetSpecificPortMappingEntry") {
        (void)portwright::ParseSpecificEntry(action, values, 8080, "TCP");
      } else if (action == "GetExternalIPAddress") {
        (void)portwright::ParseExternalAddress(action, values);
      }
    } catch (const portwright::Failure&) {
    }
  }
  return 0;
}
