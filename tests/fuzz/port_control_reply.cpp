/*
 * Decodes the same bytes as a PCP response and then as a NAT-PMP one, and describes whatever
 * decodes. Bad input must come back as an empty result, since no exception is caught here.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "gateway/pcp/natpmp_wire.h"
#include "gateway/pcp/pcp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  std::string why;
  if (const auto response = portwright::pcp::DecodeResponse(message, &why)) {
    (void)portwright::pcp::DescribeResult(response->result);
    if (response->map) (void)portwright::pcp::AddressText(response->map->external_address);
  }
  if (const auto response = portwright::natpmp::DecodeResponse(message, &why)) {
    (void)portwright::natpmp::DescribeResult(response->result);
  }
  return 0;
}
