// Ports as the ranges that ufw and firewalld are told: pure, no privilege needed.
#include <gtest/gtest.h>

#include "firewall/linux/port_ranges.h"

namespace portwright::fw {
namespace {

// Takes plain ints so that the cases can be written as bare numbers; the cast brings them to 16
// bits.
std::set<PortKey> Keys(std::initializer_list<std::pair<const char*, int>> ports) {
  std::set<PortKey> keys;
  for (const auto& [protocol, port] : ports)
    keys.emplace(protocol, static_cast<std::uint16_t>(port));
  return keys;
}

TEST(PortRanges, ConsecutivePortsOfOneProtocolAreOneRange) {
  struct Case {
    const char* what;
    std::set<PortKey> ports;
    std::vector<PortRange> ranges;
  };
  // Ranges come out by protocol and then by port, whatever order the keys were given in: tcp 5000
  // and tcp 5001 join although udp 5001 stands between them. The last case reaches 65535, whose
  // successor does not fit in 16 bits.
  const Case cases[] = {
      {"none", {}, {}},
      {"one port", Keys({{"tcp", 80}}), {{"tcp", 80, 80}}},
      {"a run", Keys({{"udp", 10000}, {"udp", 10001}, {"udp", 10002}}), {{"udp", 10000, 10002}}},
      {"a gap splits",
       Keys({{"udp", 10000}, {"udp", 10001}, {"udp", 10003}}),
       {{"udp", 10000, 10001}, {"udp", 10003, 10003}}},
      {"protocols apart",
       Keys({{"tcp", 5000}, {"udp", 5001}, {"tcp", 5001}}),
       {{"tcp", 5000, 5001}, {"udp", 5001, 5001}}},
      {"the ends of the port range",
       Keys({{"tcp", 1}, {"tcp", 2}, {"tcp", 65534}, {"tcp", 65535}}),
       {{"tcp", 1, 2}, {"tcp", 65534, 65535}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RangesOf(c.ports), c.ranges) << c.what;
    std::set<PortKey> back;
    // Runs the conversion backwards. For the range ending at 65535 it also shows that AddPorts
    // stops, which a loop on a 16-bit counter that waits to pass the end would not.
    for (const auto& range : c.ranges) AddPorts(back, range);
    EXPECT_EQ(back, c.ports) << c.what << ": the ranges hold exactly the ports";
  }
}

TEST(PortRanges, ClearingOnePortFromTheMiddleSplitsItsRange) {
  std::set<PortKey> ports;
  // Both ends are included, so this adds 1000 ports, and removing 10500 leaves 500 below it and
  // 499 above.
  AddPorts(ports, {"udp", 10000, 10999});
  ports.erase({"udp", 10500});
  EXPECT_EQ(RangesOf(ports),
            (std::vector<PortRange>{{"udp", 10000, 10499}, {"udp", 10501, 10999}}));
}

TEST(PortRanges, SpansAreWrittenAndReadBackExactly) {
  // firewalld writes a span with a hyphen and ufw with a colon, so the separator is left to the
  // caller. A span of one port is written as the bare number.
  EXPECT_EQ(SpanText({"tcp", 80, 80}, '-'), "80");
  EXPECT_EQ(SpanText({"udp", 10000, 10999}, '-'), "10000-10999");
  EXPECT_EQ(SpanText({"udp", 10000, 10999}, ':'), "10000:10999");
  struct Case {
    const char* text;
    char separator;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> span;
  };
  // Only the exact spelling that SpanText produces is read back. "80-80" is refused because one
  // port is written "80", and "080" and "+80" because numbers carry no padding or sign. Reversed
  // ends, the other separator and values outside 1 to 65535 give no span either.
  const Case cases[] = {
      {"80", '-', std::pair<std::uint16_t, std::uint16_t>(80, 80)},
      {"10000-10999", '-', std::pair<std::uint16_t, std::uint16_t>(10000, 10999)},
      {"10000:10999", ':', std::pair<std::uint16_t, std::uint16_t>(10000, 10999)},
      {"1-65535", '-', std::pair<std::uint16_t, std::uint16_t>(1, 65535)},
      {"10000:10999", '-', std::nullopt},
      {"10999-10000", '-', std::nullopt},
      {"80-80", '-', std::nullopt},
      {"0", '-', std::nullopt},
      {"080", '-', std::nullopt},
      {"65536", '-', std::nullopt},
      {"1-65536", '-', std::nullopt},
      {"+80", '-', std::nullopt},
      {"-80", '-', std::nullopt},
      {"80-", '-', std::nullopt},
      {"", '-', std::nullopt},
      {"8 0", '-', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSpan(c.text, c.separator), c.span) << c.text;
}

}  // namespace
}  // namespace portwright::fw
