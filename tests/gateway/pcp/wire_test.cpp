// PCP (RFC 6887) and NAT-PMP (RFC 6886) messages, byte for byte as the RFCs lay them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/pcp/natpmp_wire.h"
#include "gateway/pcp/pcp_wire.h"

namespace portwright {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the PCP and NAT-PMP encoders against byte vectors written out by hand, and the decoders
// against well-formed, shortened and malformed messages. For PCP, MapResponse builds a valid
// answer that the tests then cut, extend or alter in one place, so a refusal can be traced to that
// change. Numbers of more than one byte stand high byte first throughout. The tests need no socket
// and share only the two constants below, so they can run in any order.
const pcp::Address kClient = pcp::MappedIpv4({198, 51, 100, 10});
const pcp::Nonce kNonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Ten zero bytes, ff ff, then the IPv4 address: the IPv4-mapped IPv6 form. It is spelled out here
// and not taken from pcp::MappedIpv4, so that an error there cannot also slip into the expected
// bytes.
Bytes MappedBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(PcpWire, AnnounceIsTheBareHeaderWithTheClientAddress) {
  // 4 + 4 + 16 = 24 bytes: version 2 with opcode 0, a lifetime of 0, then the client address.
  const Bytes expected = Concat({{2, 0, 0, 0}, {0, 0, 0, 0}, MappedBytes(198, 51, 100, 10)});
  EXPECT_EQ(pcp::EncodeAnnounce(kClient), expected);
}

TEST(PcpWire, MapRequestCarriesNonceProtocolPortsLifetimeAndNoOption) {
  pcp::MapRequest request;
  request.nonce = kNonce;
  request.protocol = pcp::kTcp;
  request.internal_port = 8080;            // 0x1f90
  request.suggested_external_port = 8081;  // 0x1f91
  request.lifetime = 86400;                // 0x00015180
  request.client = kClient;
  // The parts add up to 4 + 4 + 16 + 12 + 4 + 4 + 16 = 60 bytes. Bytes(16, 0) needs its
  // parentheses: with braces it would be the two bytes 16 and 0.
  const Bytes expected = Concat({
      {2, 1, 0, 0},                             // version, R=0 opcode MAP, reserved
      {0x00, 0x01, 0x51, 0x80},                 // requested lifetime
      MappedBytes(198, 51, 100, 10),            // client address
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},  // nonce
      {6, 0, 0, 0},                             // protocol, reserved
      {0x1f, 0x90, 0x1f, 0x91},                 // internal, suggested external port
      Bytes(16, 0),                             // no suggested external address
  });
  const Bytes encoded = pcp::EncodeMap(request);
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(encoded.size(), 60u);  // no THIRD_PARTY or any other option
}

// Builds a 60-byte MAP answer: a 24-byte header and a 36-byte payload. 0x81 is the response bit
// 0x80 plus opcode 1. The shifts write the high byte first, so a lifetime of 40 becomes 0, 0, 0,
// 40. Nonce, protocol 17, internal port 8080 and the external address are fixed, and tests compare
// against them.
Bytes MapResponse(std::uint8_t result, std::uint32_t lifetime, std::uint32_t epoch,
                  std::uint16_t external_port) {
  return Concat({
      {2, 0x81, 0, result},
      {static_cast<std::uint8_t>(lifetime >> 24), static_cast<std::uint8_t>(lifetime >> 16),
       static_cast<std::uint8_t>(lifetime >> 8), static_cast<std::uint8_t>(lifetime)},
      {static_cast<std::uint8_t>(epoch >> 24), static_cast<std::uint8_t>(epoch >> 16),
       static_cast<std::uint8_t>(epoch >> 8), static_cast<std::uint8_t>(epoch)},
      Bytes(12, 0),
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
      {17, 0, 0, 0},
      {0x1f, 0x90, static_cast<std::uint8_t>(external_port >> 8),
       static_cast<std::uint8_t>(external_port)},
      MappedBytes(11, 22, 33, 44),
  });
}

TEST(PcpWire, MapResponseIsRead) {
  const auto response = pcp::DecodeResponse(MapResponse(0, 40, 1234, 8081));
  ASSERT_TRUE(response);
  // The byte on the wire is 0x81; the decoder must take the response bit off.
  EXPECT_EQ(response->opcode, 1);
  EXPECT_EQ(response->result, pcp::kSuccess);
  EXPECT_EQ(response->lifetime, 40u);
  EXPECT_EQ(response->epoch, 1234u);
  // Fatal, because the lines below read through map.
  ASSERT_TRUE(response->map);
  EXPECT_EQ(response->map->nonce, kNonce);
  EXPECT_EQ(response->map->protocol, pcp::kUdp);
  EXPECT_EQ(response->map->internal_port, 8080);
  EXPECT_EQ(response->map->external_port, 8081);
  EXPECT_EQ(pcp::AddressText(response->map->external_address), "11.22.33.44");
}

TEST(PcpWire, ResponsesThatAreNoneAreRefusedWithAReason) {
  struct Case {
    const char* what;
    Bytes message;
  };
  Bytes request_bit = MapResponse(0, 40, 1, 8080);
  // Still opcode MAP, but without the response bit 0x80.
  request_bit[1] = 0x01;
  Bytes version3 = MapResponse(0, 40, 1, 8080);
  version3[0] = 3;
  Bytes success_without_payload = MapResponse(0, 40, 1, 8080);
  // Keeps the whole header, whose result is 0: a MAP success must bring its payload, while an
  // error may come without it.
  success_without_payload.resize(24);
  // The option header announces 8 bytes of data and only 4 follow. The total of 68 bytes is a
  // multiple of 4, so the length rule is not what refuses it.
  Bytes overrunning_option = Concat({MapResponse(0, 40, 1, 8080), {0x80, 0, 0, 8}, {0, 0, 0, 0}});
  // The long case has 60 + 1044 = 1104 bytes, again a multiple of 4, so that only the upper limit
  // is broken.
  const Case cases[] = {
      {"empty", {}},
      {"shorter than a header", Bytes(20, 0)},
      {"not a multiple of 4", Concat({MapResponse(0, 40, 1, 8080), {0}})},
      {"longer than 1100", Concat({MapResponse(0, 40, 1, 8080), Bytes(1044, 0)})},
      {"a request", request_bit},
      {"version 3", version3},
      {"MAP success without payload", success_without_payload},
      {"option overruns", overrunning_option},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a reason left from the one before cannot satisfy the check.
    std::string why;
    EXPECT_FALSE(pcp::DecodeResponse(c.message, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(PcpWire, ErrorAnswersAndOptionsAreRead) {
  // An error may come without the MAP payload; a well-formed option is passed over.
  Bytes error = MapResponse(pcp::kNotAuthorized, 0, 7, 0);
  error.resize(24);
  const auto short_error = pcp::DecodeResponse(error);
  ASSERT_TRUE(short_error);
  EXPECT_EQ(short_error->result, pcp::kNotAuthorized);
  EXPECT_FALSE(short_error->map);
  // Two options follow the payload: one without data, and one of length 5 whose data is padded to
  // 8 bytes. A decoder that stepped on by 5 instead of 8 would lose its place.
  const auto with_option = pcp::DecodeResponse(
      Concat({MapResponse(0, 40, 1, 8080), {2, 0, 0, 0}, {3, 0, 0, 5}, Bytes(8, 0)}));
  ASSERT_TRUE(with_option);
  EXPECT_TRUE(with_option->map);
}

TEST(PcpWire, ResultCodesAreReadInWords) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "SUCCESS"},           {1, "UNSUPP_VERSION"},
      {2, "NOT_AUTHORIZED"},    {3, "MALFORMED_REQUEST"},
      {5, "UNSUPP_OPTION"},     {8, "NO_RESOURCES"},
      {9, "UNSUPP_PROTOCOL"},   {11, "CANNOT_PROVIDE_EXTERNAL"},
      {12, "ADDRESS_MISMATCH"}, {13, "EXCESSIVE_REMOTE_PEERS"},
      {200, "unknown result"},
  };
  for (const auto& [code, name] : cases) {
    // int{code} makes the failure message print a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(pcp::ResultName(code), name) << int{code};
    // The number is shown even for a code without a name, so 200 must give "(200)".
    EXPECT_NE(pcp::DescribeResult(code).find("(" + std::to_string(code) + ")"), std::string::npos);
  }
}

TEST(PcpWire, Ipv4MappedAddresses) {
  EXPECT_EQ(pcp::UnmappedIpv4(kClient), (std::array<std::uint8_t, 4>{198, 51, 100, 10}));
  pcp::Address v6{};
  v6[0] = 0x20;
  v6[1] = 0x01;
  // Starts with 20 01 and not with the mapped prefix, so there is no IPv4 address to return.
  EXPECT_FALSE(pcp::UnmappedIpv4(v6));
  EXPECT_EQ(pcp::AddressText(v6), "2001::");
}

TEST(NatPmpWire, RequestsAreLaidOutAsTheRfcSays) {
  EXPECT_EQ(natpmp::EncodePublicAddressRequest(), (Bytes{0, 0}));
  // Opcode 2 is TCP and 1 is UDP; 7200 is 0x1c20, in the last four bytes.
  EXPECT_EQ(natpmp::EncodeMapRequest(natpmp::Opcode::kMapTcp, 8080, 8081, 7200),
            (Bytes{0, 2, 0, 0, 0x1f, 0x90, 0x1f, 0x91, 0, 0, 0x1c, 0x20}));
  EXPECT_EQ(natpmp::EncodeMapRequest(natpmp::Opcode::kMapUdp, 53, 53, 0),
            (Bytes{0, 1, 0, 0, 0, 53, 0, 53, 0, 0, 0, 0}));
  // Internal port 0 would be "delete all": it is never encoded.
  EXPECT_FALSE(natpmp::EncodeMapRequest(natpmp::Opcode::kMapTcp, 0, 0, 0));
  // External port and lifetime are ordinary here, so internal port 0 alone must cause the refusal.
  EXPECT_FALSE(natpmp::EncodeMapRequest(natpmp::Opcode::kMapUdp, 0, 8080, 3600));
}

TEST(NatPmpWire, ResponsesAreRead) {
  const auto address =
      natpmp::DecodeResponse(Bytes{0, 128, 0, 0, 0, 0, 0x01, 0x00, 11, 22, 33, 44});
  ASSERT_TRUE(address);
  EXPECT_EQ(address->opcode, 0);
  // The bytes 0, 0, 1, 0 read high byte first give 256; the other order would give 65536.
  EXPECT_EQ(address->epoch, 256u);
  EXPECT_EQ(address->public_address, (std::array<std::uint8_t, 4>{11, 22, 33, 44}));

  const auto map = natpmp::DecodeResponse(
      Bytes{0, 130, 0, 0, 0, 0, 0, 9, 0x1f, 0x90, 0x1f, 0x91, 0, 0, 0x0e, 0x10});
  ASSERT_TRUE(map);
  // 130 is the response bit 128 plus opcode 2.
  EXPECT_EQ(map->opcode, 2);
  EXPECT_TRUE(map->has_mapping);
  EXPECT_EQ(map->internal_port, 8080);
  EXPECT_EQ(map->external_port, 8081);
  // 0x0e10 is 3600. The lifetime comes last in this message, while the epoch stands before the
  // ports.
  EXPECT_EQ(map->lifetime, 3600u);
  EXPECT_EQ(map->epoch, 9u);

  // The answer of a NAT-PMP server to a PCP request (RFC 6886 errata 3618): 8 bytes.
  const auto unsupported = natpmp::DecodeResponse(Bytes{0, 128, 0, 1, 0, 0, 0, 5});
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->result, natpmp::kUnsupportedVersion);
  EXPECT_EQ(natpmp::ResultName(unsupported->result), "UNSUPPORTED_VERSION");
}

TEST(NatPmpWire, ResponsesThatAreNoneAreRefused) {
  // The last two carry result 0 with the data missing or cut off, and "a request" has an opcode
  // byte without the 128.
  const std::pair<const char*, Bytes> cases[] = {
      {"short", Bytes{0, 128, 0, 0}},
      {"version 2", Bytes{2, 128, 0, 0, 0, 0, 0, 1, 11, 22, 33, 44}},
      {"a request", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 11, 22, 33, 44}},
      {"address success without address", Bytes{0, 128, 0, 0, 0, 0, 0, 1}},
      {"map success without mapping", Bytes{0, 129, 0, 0, 0, 0, 0, 1, 0, 1}},
  };
  for (const auto& [what, bytes] : cases) {
    std::string why;
    EXPECT_FALSE(natpmp::DecodeResponse(bytes, &why)) << what;
    EXPECT_FALSE(why.empty()) << what;
  }
}

}  // namespace
}  // namespace portwright
