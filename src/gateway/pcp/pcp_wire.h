#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Port Control Protocol's messages (RFC 6887, version 2) as bytes: what this host sends
// and what it reads back. Pure functions: no sockets, no clocks.
namespace portwright::pcp {

inline constexpr std::uint16_t kServerPort = 5351;
inline constexpr std::uint8_t kVersion = 2;
// No PCP message is larger (RFC 6887 section 7).
inline constexpr std::size_t kMaxMessage = 1100;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kMapPayloadSize = 36;

enum class Opcode : std::uint8_t { kAnnounce = 0, kMap = 1, kPeer = 2 };
// IANA protocol numbers, as MAP carries them.
inline constexpr std::uint8_t kTcp = 6;
inline constexpr std::uint8_t kUdp = 17;

// Result codes (RFC 6887 section 7.4).
enum Result : std::uint8_t {
  kSuccess = 0,
  kUnsuppVersion = 1,
  kNotAuthorized = 2,
  kMalformedRequest = 3,
  kUnsuppOpcode = 4,
  kUnsuppOption = 5,
  kMalformedOption = 6,
  kNetworkFailure = 7,
  kNoResources = 8,
  kUnsuppProtocol = 9,
  kUserExQuota = 10,
  kCannotProvideExternal = 11,
  kAddressMismatch = 12,
  kExcessiveRemotePeers = 13,
};

using Nonce = std::array<std::uint8_t, 12>;
// An IPv6 address, or an IPv4 address in its IPv4-mapped form (::ffff:a.b.c.d).
using Address = std::array<std::uint8_t, 16>;

Address MappedIpv4(const std::array<std::uint8_t, 4>& ipv4);
// The IPv4 address inside an IPv4-mapped one; nothing for any other address.
std::optional<std::array<std::uint8_t, 4>> UnmappedIpv4(const Address& address);
// "11.22.33.44" for an IPv4-mapped address, the IPv6 text form otherwise.
std::string AddressText(const Address& address);

struct MapRequest {
  Nonce nonce{};
  std::uint8_t protocol = kTcp;
  std::uint16_t internal_port = 0;
  std::uint16_t suggested_external_port = 0;
  Address suggested_external_address{};  // all zero: no preference
  std::uint32_t lifetime = 0;            // seconds; 0 deletes
  Address client{};                      // this host's address, as the server sees the source
};

// A request with no option: the THIRD_PARTY option is never sent, so every mapping is for
// the address that sends it.
std::vector<std::uint8_t> EncodeAnnounce(const Address& client);
std::vector<std::uint8_t> EncodeMap(const MapRequest& request);

// The MAP payload of a response.
struct MapAnswer {
  Nonce nonce{};
  std::uint8_t protocol = 0;
  std::uint16_t internal_port = 0;
  std::uint16_t external_port = 0;  // assigned
  Address external_address{};       // assigned
};

struct Response {
  std::uint8_t opcode = 0;  // without the response bit
  std::uint8_t result = 0;
  std::uint32_t lifetime = 0;
  std::uint32_t epoch = 0;
  std::optional<MapAnswer> map;  // for MAP, when the response carries the payload
};

// Reads a PCP response. Nothing, with `why` set, for anything that is not one: shorter than
// the header, longer than kMaxMessage or not a multiple of 4 bytes, another version, the
// response bit clear, a MAP success without its payload, an option that overruns the message.
std::optional<Response> DecodeResponse(std::span<const std::uint8_t> message,
                                       std::string* why = nullptr);

// The result code's name as RFC 6887 gives it ("NOT_AUTHORIZED"); "unknown result" beyond.
std::string_view ResultName(std::uint8_t result);
// The name, the number and what it means: "NOT_AUTHORIZED (2): the gateway's policy does not
// allow it".
std::string DescribeResult(std::uint8_t result);

}  // namespace portwright::pcp
