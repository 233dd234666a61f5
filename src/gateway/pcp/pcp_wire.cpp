/*
 * Builds PCP requests as byte vectors and turns received datagrams back into a checked Response.
 * Both encoders start from one zero-filled buffer with the common header in place, and EncodeMap
 * then writes its payload at fixed offsets behind it. Decoding checks the length before it reads a
 * field, then the header, the MAP payload and the options, and gives up at the first thing that
 * does not fit. No state is kept between calls. The address helpers carry IPv4 inside the 16-byte
 * form that PCP uses throughout.
 */
#include "gateway/pcp/pcp_wire.h"

#include <algorithm>
#include <array>

#include "core/ip_address.h"

namespace portwright::pcp {
namespace {

constexpr std::uint8_t kResponseBit = 0x80;

// Network byte order, high byte first: 5351 (0x14e7) is written as 0x14, 0xe7. The caller has to
// have sized `out` already, as nothing here grows it.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more shifted by
// 24 would run into the sign bit.
std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
         std::uint32_t{in[at + 2]} << 8 | std::uint32_t{in[at + 3]};
}

// Zero-filled on purpose: the reserved bytes, and whatever payload bytes the caller does not
// write, go out as zero. The client address takes bytes 8 to 23, which ends exactly at
// kHeaderSize.
std::vector<std::uint8_t> Header(Opcode opcode, std::uint32_t lifetime, const Address& client,
                                 std::size_t payload) {
  std::vector<std::uint8_t> out(kHeaderSize + payload, 0);
  out[0] = kVersion;
  out[1] = static_cast<std::uint8_t>(opcode);  // R bit clear: a request
  Put32(out, 4, lifetime);
  std::copy(client.begin(), client.end(), out.begin() + 8);
  return out;
}

// Lets a check set the reason and return in one statement; a null `why` means that the caller does
// not want the reason.
std::nullopt_t Refuse(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return std::nullopt;
}

struct ResultText {
  std::string_view name;
  std::string_view meaning;
};

// Indexed directly by the result code, so the order has to follow the Result enum: entry 8 must be
// NO_RESOURCES because kNoResources is 8. A new code needs its entry at the same position.
constexpr std::array<ResultText, 14> kResults{{
    {"SUCCESS", "done"},
    {"UNSUPP_VERSION", "the gateway does not speak this version of the protocol"},
    {"NOT_AUTHORIZED",
     "the gateway's policy does not allow it, or the mapping belongs to another "
     "program"},
    {"MALFORMED_REQUEST", "the gateway could not read the request"},
    {"UNSUPP_OPCODE", "the gateway does not know the operation"},
    {"UNSUPP_OPTION", "the gateway does not know a mandatory option"},
    {"MALFORMED_OPTION", "an option was malformed"},
    {"NETWORK_FAILURE", "the gateway has a network failure (for example no external address yet)"},
    {"NO_RESOURCES", "the gateway has no resources for it now, or holds no such mapping"},
    {"UNSUPP_PROTOCOL", "the gateway does not map this protocol"},
    {"USER_EX_QUOTA", "this host has used up its quota of mappings"},
    {"CANNOT_PROVIDE_EXTERNAL", "the gateway cannot provide the external port or address asked"},
    {"ADDRESS_MISMATCH",
     "the gateway saw the request come from another address than the one it "
     "names (a NAT between this host and the gateway)"},
    {"EXCESSIVE_REMOTE_PEERS", "too many remote peers"},
}};

}  // namespace

// The value-initialized array already supplies the ten leading zero bytes of the mapped form.
Address MappedIpv4(const std::array<std::uint8_t, 4>& ipv4) {
  Address address{};
  address[10] = 0xff;
  address[11] = 0xff;
  std::copy(ipv4.begin(), ipv4.end(), address.begin() + 12);
  return address;
}

// All twelve prefix bytes are checked, so an IPv6 address that merely ends in similar bytes is not
// taken for IPv4. The all-zero address fails at byte 10.
std::optional<std::array<std::uint8_t, 4>> UnmappedIpv4(const Address& address) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return std::nullopt;
  }
  if (address[10] != 0xff || address[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{address[12], address[13], address[14], address[15]};
}

std::string AddressText(const Address& address) {
  if (const auto ipv4 = UnmappedIpv4(address)) {
    return std::to_string((*ipv4)[0]) + "." + std::to_string((*ipv4)[1]) + "." +
           std::to_string((*ipv4)[2]) + "." + std::to_string((*ipv4)[3]);
  }
  Ipv6Bytes bytes{};
  std::copy(address.begin(), address.end(), bytes.begin());
  return FormatIpv6(bytes);
}

std::vector<std::uint8_t> EncodeAnnounce(const Address& client) {
  return Header(Opcode::kAnnounce, 0, client, 0);
}

std::vector<std::uint8_t> EncodeMap(const MapRequest& request) {
  std::vector<std::uint8_t> out =
      Header(Opcode::kMap, request.lifetime, request.client, kMapPayloadSize);
  // Payload offsets from here: nonce 0 to 11, protocol 12, reserved 13 to 15 (left zero by
  // Header), internal port 16, external port 18, external address 20 to 35, which makes 36 bytes.
  const std::size_t at = kHeaderSize;
  std::copy(request.nonce.begin(), request.nonce.end(), out.begin() + at);
  out[at + 12] = request.protocol;
  Put16(out, at + 16, request.internal_port);
  Put16(out, at + 18, request.suggested_external_port);
  std::copy(request.suggested_external_address.begin(), request.suggested_external_address.end(),
            out.begin() + at + 20);
  return out;
}

std::optional<Response> DecodeResponse(std::span<const std::uint8_t> message, std::string* why) {
  // The length comes first: the fixed reads below reach byte 11 and rely on the 24 bytes proved
  // here.
  if (message.size() < kHeaderSize) return Refuse(why, "shorter than a PCP header");
  if (message.size() > kMaxMessage) return Refuse(why, "longer than a PCP message may be");
  if (message.size() % 4 != 0) return Refuse(why, "not a multiple of 4 bytes");
  if (message[0] != kVersion) return Refuse(why, "not PCP version 2");
  if ((message[1] & kResponseBit) == 0) return Refuse(why, "a request, not a response");
  Response response;
  response.opcode = message[1] & 0x7f;
  response.result = message[3];
  response.lifetime = Get32(message, 4);
  response.epoch = Get32(message, 8);
  std::size_t options_at = kHeaderSize;
  if (response.opcode == static_cast<std::uint8_t>(Opcode::kMap)) {
    // A MAP answer is read in full from 60 bytes (24 + 36) upwards, for errors as well as
    // successes; options can then only begin behind the payload.
    if (message.size() >= kHeaderSize + kMapPayloadSize) {
      const auto payload = message.subspan(kHeaderSize);
      MapAnswer map;
      std::copy_n(payload.begin(), map.nonce.size(), map.nonce.begin());
      map.protocol = payload[12];
      map.internal_port = Get16(payload, 16);
      map.external_port = Get16(payload, 18);
      std::copy_n(payload.begin() + 20, map.external_address.size(), map.external_address.begin());
      response.map = map;
      options_at += kMapPayloadSize;
    } else if (response.result == kSuccess) {
      return Refuse(why, "a MAP success without its mapping");
    } else {
      options_at = message.size();  // an error answer may leave out what the request said
    }
  }
  // Options are read only to see that they fit: none of them changes what is used here.
  while (options_at < message.size()) {
    if (message.size() - options_at < 4) return Refuse(why, "an option header overruns");
    const std::size_t length = Get16(message, options_at + 2);
    // Option data is padded to 4 bytes while its length field counts the data alone: length 5
    // occupies 8 bytes, so the walk moves on by 12 with the option's own header.
    const std::size_t padded = (length + 3) / 4 * 4;
    // Compared with what is left instead of adding to `options_at`; the check above ensures that
    // the subtraction does not wrap below zero.
    if (padded > message.size() - options_at - 4) return Refuse(why, "an option overruns");
    options_at += 4 + padded;
  }
  return response;
}

// Codes come from the network, so 14 to 255 have to be caught before they index the table.
std::string_view ResultName(std::uint8_t result) {
  return result < kResults.size() ? kResults[result].name : std::string_view("unknown result");
}

std::string DescribeResult(std::uint8_t result) {
  std::string text = std::string(ResultName(result)) + " (" + std::to_string(result) + ")";
  if (result < kResults.size()) text += ": " + std::string(kResults[result].meaning);
  return text;
}

}  // namespace portwright::pcp
