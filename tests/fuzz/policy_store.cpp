#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/failure.h"
#include "firewall/linux/policy_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  try {
    const portwright::fw::Policy policy = portwright::fw::ParsePolicy(xml, "fuzz input");
    // What the store accepts it must write back so that it reads the same again.
    const portwright::fw::Policy again =
        portwright::fw::ParsePolicy(portwright::fw::SerializePolicy(policy), "fuzz output");
    if (!(again == policy)) std::abort();
  } catch (const portwright::Failure&) {
  }
  return 0;
}
