/*
 * Feeds arbitrary bytes to the gateway description parser under a fixed base URL; a Failure is an
 * accepted answer, a crash is not.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/failure.h"
#include "gateway/upnp/igd_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  try {
    (void)portwright::ParseIgdDescription(xml, "http://192.168.1.1:5000/rootDesc.xml");
  } catch (const portwright::Failure&) {
  }
  return 0;
}
