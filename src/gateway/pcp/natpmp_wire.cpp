/*
 * Builds NAT-PMP requests as bytes and turns the gateway's answers into a Response, without doing
 * any network work itself. Numbers travel with the high byte first, in both directions. Decoding
 * checks the common header first and then reads the fields that belong to the opcode. A result
 * code other than success is still a decoded answer, which the caller must look at and can put
 * into words with DescribeResult.
 */
#include "gateway/pcp/natpmp_wire.h"

#include <array>

namespace portwright::natpmp {
namespace {

constexpr std::uint8_t kResponseBit = 0x80;

// Reads the high byte first: 0x1F then 0x90 gives 0x1F90, which is 8080. Neither reader checks
// bounds, so the caller must have checked the message's size.
std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
         std::uint32_t{in[at + 2]} << 8 | std::uint32_t{in[at + 3]};
}

// Returns nullopt so that a decoder can set the reason and give up in one statement; `why` may be
// null.
std::nullopt_t Refuse(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return std::nullopt;
}

struct ResultText {
  std::string_view name;
  std::string_view meaning;
};

// Indexed by the result code itself, so the order of the entries matters.
constexpr std::array<ResultText, 6> kResults{{
    {"SUCCESS", "done"},
    {"UNSUPPORTED_VERSION", "the gateway does not speak this version of the protocol"},
    {"NOT_AUTHORIZED",
     "the gateway supports mapping but refuses it (turned off, or the port "
     "is not allowed)"},
    {"NETWORK_FAILURE", "the gateway has a network failure (for example no external address yet)"},
    {"OUT_OF_RESOURCES", "the gateway cannot make more mappings"},
    {"UNSUPPORTED_OPCODE", "the gateway does not know the operation"},
}};

}  // namespace

std::vector<std::uint8_t> EncodePublicAddressRequest() {
  return {kVersion, static_cast<std::uint8_t>(Opcode::kPublicAddress)};
}

std::optional<std::vector<std::uint8_t>> EncodeMapRequest(Opcode opcode,
                                                          std::uint16_t internal_port,
                                                          std::uint16_t suggested_external_port,
                                                          std::uint32_t lifetime) {
  // Internal port 0 is refused here, while a suggested external port of 0 and a lifetime of 0 are
  // encoded as given.
  if (internal_port == 0 || opcode == Opcode::kPublicAddress) return std::nullopt;
  // Twelve bytes: version, opcode, two zero bytes, both ports, then the lifetime. A lifetime of
  // 7200 (0x1C20) ends the message as 0, 0, 0x1C, 0x20.
  return std::vector<std::uint8_t>{kVersion,
                                   static_cast<std::uint8_t>(opcode),
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(internal_port >> 8),
                                   static_cast<std::uint8_t>(internal_port),
                                   static_cast<std::uint8_t>(suggested_external_port >> 8),
                                   static_cast<std::uint8_t>(suggested_external_port),
                                   static_cast<std::uint8_t>(lifetime >> 24),
                                   static_cast<std::uint8_t>(lifetime >> 16),
                                   static_cast<std::uint8_t>(lifetime >> 8),
                                   static_cast<std::uint8_t>(lifetime)};
}

std::optional<Response> DecodeResponse(std::span<const std::uint8_t> message, std::string* why) {
  // The header is 8 bytes: version, opcode, a 16-bit result and a 32-bit epoch. The reads below
  // rely on this check.
  if (message.size() < 8) return Refuse(why, "shorter than a NAT-PMP answer");
  if (message[0] != kVersion) return Refuse(why, "not NAT-PMP version 0");
  if ((message[1] & kResponseBit) == 0) return Refuse(why, "a request, not a response");
  Response response;
  // Takes the response bit off, so that 0x81 is compared as opcode 1.
  response.opcode = message[1] & 0x7f;
  response.result = Get16(message, 2);
  response.epoch = Get32(message, 4);
  if (response.opcode == static_cast<std::uint8_t>(Opcode::kPublicAddress)) {
    if (message.size() >= 12) {
      response.public_address =
          std::array<std::uint8_t, 4>{message[8], message[9], message[10], message[11]};
    } else if (response.result == kSuccess) {
      return Refuse(why, "an address answer without the address");
    }
  } else if (response.opcode == static_cast<std::uint8_t>(Opcode::kMapUdp) ||
             response.opcode == static_cast<std::uint8_t>(Opcode::kMapTcp)) {
    if (message.size() >= 16) {
      response.internal_port = Get16(message, 8);
      response.external_port = Get16(message, 10);
      response.lifetime = Get32(message, 12);
      // Tells a mapping that was really in the answer from fields left at their defaults by a
      // short refusal.
      response.has_mapping = true;
    } else if (response.result == kSuccess) {
      return Refuse(why, "a mapping answer without the mapping");
    }
  }
  // An opcode that matches none of the above is returned too, with only its header fields filled
  // in.
  return response;
}

std::string_view ResultName(std::uint16_t result) {
  return result < kResults.size() ? kResults[result].name : std::string_view("unknown result");
}

// Result 3 starts with "NETWORK_FAILURE (3): "; a code beyond the table, such as 9, gives just
// "unknown result (9)".
std::string DescribeResult(std::uint16_t result) {
  std::string text = std::string(ResultName(result)) + " (" + std::to_string(result) + ")";
  if (result < kResults.size()) text += ": " + std::string(kResults[result].meaning);
  return text;
}

}  // namespace portwright::natpmp
