#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// NAT-PMP's messages (RFC 6886, version 0) as bytes. Pure functions: no sockets, no clocks.
// The "delete all" request (ports 0, lifetime 0) has no encoder: it would remove every
// NAT-PMP mapping of this host, other programs' included.
namespace portwright::natpmp {

inline constexpr std::uint8_t kVersion = 0;

enum class Opcode : std::uint8_t { kPublicAddress = 0, kMapUdp = 1, kMapTcp = 2 };

// Result codes (RFC 6886 section 3.5).
enum Result : std::uint16_t {
  kSuccess = 0,
  kUnsupportedVersion = 1,
  kNotAuthorized = 2,
  kNetworkFailure = 3,
  kOutOfResources = 4,
  kUnsupportedOpcode = 5,
};

std::vector<std::uint8_t> EncodePublicAddressRequest();
// A mapping request; lifetime 0 deletes the mapping of this internal port. Returns nothing
// for internal port 0, which would ask to delete every mapping of the protocol.
std::optional<std::vector<std::uint8_t>> EncodeMapRequest(Opcode opcode,
                                                          std::uint16_t internal_port,
                                                          std::uint16_t suggested_external_port,
                                                          std::uint32_t lifetime);

struct Response {
  std::uint8_t opcode = 0;  // without the response bit (128)
  std::uint16_t result = 0;
  std::uint32_t epoch = 0;
  std::optional<std::array<std::uint8_t, 4>> public_address;  // opcode 0, on success
  std::uint16_t internal_port = 0;                            // opcodes 1 and 2 ...
  std::uint16_t external_port = 0;
  std::uint32_t lifetime = 0;
  bool has_mapping = false;  // ... when the response carries them
};

// Reads a NAT-PMP response. Nothing, with `why` set, for anything else: another version, the
// response bit clear, shorter than its opcode's answer (8 bytes for an error answer).
std::optional<Response> DecodeResponse(std::span<const std::uint8_t> message,
                                       std::string* why = nullptr);

std::string_view ResultName(std::uint16_t result);
std::string DescribeResult(std::uint16_t result);

}  // namespace portwright::natpmp
