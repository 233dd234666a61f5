#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/failure.h"
#include "gateway/upnp/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // A gateway's error replies come with HTTP 500.
  for (const long status : {200L, 500L}) {
    for (const std::string_view action :
         {"GetGenericPortMappingEntry", "GetSpecificPortMappingEntry", "GetExternalIPAddress",
          "AddPortMapping"}) {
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
  }
  return 0;
}
