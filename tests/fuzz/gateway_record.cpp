#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/failure.h"
#include "gateway/record/record_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  try {
    const portwright::GatewayRecordContent content =
        portwright::ParseGatewayRecord(xml, "fuzz input");
    // What the record accepts it must write back so that it reads the same again.
    const portwright::GatewayRecordContent again =
        portwright::ParseGatewayRecord(portwright::SerializeGatewayRecord(content), "fuzz output");
    if (!(again == content)) std::abort();
  } catch (const portwright::Failure&) {
  }
  return 0;
}
