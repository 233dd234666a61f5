/*
 * Checks how the paths of the configuration and status files and of their elements are built, and
 * how the texts of port, target, scope and protocol fields are read. The path builders are first
 * compared with literal strings, then used on a document loaded by DorvXml, so a path that looks
 * right must also reach its field. Port texts take two routes, ParsePortNumber and
 * DorvXml::GetNumber, against one expected value. The rules are tables of input and result, so
 * another spelling is one more row.
 */
#include "xmldoc/port_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/port_number.h"
#include "temp_folder.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

// The separator is the platform's: "/" here, "\\" on Windows.
TEST(PortConfig, FilesBesideTheProgram) {
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(FileBesideProgram("/opt/portwright", kPortConfigFileName),
            "/opt/portwright" + sep + "IPPortConfig.xml");
  EXPECT_EQ(FileBesideProgram("/opt/portwright", kStatusFileName),
            "/opt/portwright" + sep + "Kessamund.xml");
  // A folder that already ends in a separator gets no second one: "/" gives "/Kessamund.xml", not
  // "//Kessamund.xml".
  EXPECT_EQ(FileBesideProgram("/", kStatusFileName), "/Kessamund.xml");
  EXPECT_EQ(FileBesideProgram("C:" + sep, kStatusFileName), "C:" + sep + "Kessamund.xml");
}

TEST(PortConfig, PathBuilders) {
  EXPECT_EQ(SectionPath(kOpenPortSection), "/Quorvel/FwOpenPort");
  // FieldPath starts at the section and leaves out the root element, while SectionPath and
  // AbsoluteFieldPath begin with "/Quorvel".
  EXPECT_EQ(FieldPath(kOpenPortSection, 0, "Port"), "FwOpenPort/Line[0]/Port");
  EXPECT_EQ(FieldPath(kApplicationSection, 32766, "Scope"),
            "FwAuthorizedApplication/Line[32766]/Scope");
  EXPECT_EQ(AbsoluteFieldPath(kGatewaySection, 12, "ExternalPort"),
            "/Quorvel/InternetGatewayDeviceNAT/Line[12]/ExternalPort");
}

TEST(PortConfig, BuiltPathsReachTheFieldsOfALoadedFile) {
  testing::TempFolder folder;
  const std::string file =
      folder.Write("IPPortConfig.xml",
                   "<Quorvel><InternetGatewayDeviceNAT><Line><ExternalPort>1</ExternalPort></Line>"
                   "<Line><ExternalPort>2</ExternalPort><Protocol>tcp</Protocol></Line>"
                   "</InternetGatewayDeviceNAT></Quorvel>");
  DorvXml doc;
  doc.Load(file);
  // The count is 2, the number of Line elements, although the section itself occurs once.
  EXPECT_EQ(doc.GetCount(SectionPath(kGatewaySection)), 2);
  // Line indexes start at 0, so index 1 is the second Line; the two ports differ so that an index
  // off by one would show.
  EXPECT_EQ(doc.GetNumber(AbsoluteFieldPath(kGatewaySection, 1, "ExternalPort")), 2);
  EXPECT_EQ(doc.GetText(FieldPath(kGatewaySection, 1, "Protocol")), "tcp");  // as written
  // A section absent from the file counts as 0 and is no failure.
  EXPECT_EQ(doc.GetCount(SectionPath(kOpenPortSection)), 0);
}

// A port as a person writes it: the firewall's conversion of FwOpenPort/Port and the
// document component's numbers for the gateway's ports give the same port for the same text.
TEST(PortConfig, EveryPortFieldFollowsOneRule) {
  // An empty optional means the text is refused. Spaces, tabs, CR and LF around the number are
  // dropped, and one leading plus and leading zeros are accepted, so "08080" is 8080. A blank
  // inside the digits or after the plus refuses the text.
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"1", 1},
      {"65535", 65535},
      {"8080", 8080},
      {"08080", 8080},
      {" 80", 80},
      {"80 ", 80},
      {"\t80\t", 80},
      {"\n        8080\n      ", 8080},
      {"\r\n 443 \r\n", 443},
      {"+80", 80},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"80abc", std::nullopt},
      {"8 0", std::nullopt},
      {"+", std::nullopt},
      {"++80", std::nullopt},
      {"+ 80", std::nullopt},
      {"0x50", std::nullopt},
      {"8080.0", std::nullopt},
      {"\v80", std::nullopt},
      {"\xc2\xa0" "80", std::nullopt},  // a no-break space is not a blank
      {"http", std::nullopt},
      {"99999999999", std::nullopt},
  };
  testing::TempFolder folder;
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParsePortNumber(text), expected) << "[" << text << "]";
    DorvXml doc;
    doc.Load(folder.Write("ports.xml", "<Quorvel><InternetGatewayDeviceNAT><Line><ExternalPort>" +
                                           text +
                                           "</ExternalPort></Line>"
                                           "</InternetGatewayDeviceNAT></Quorvel>"));
    std::optional<std::int32_t> number;
    // GetNumber may throw or return a number outside 1 to 65535; either way number stays empty, so
    // both count as "no port" in the comparison with ParsePortNumber's result.
    try {
      const auto value = doc.GetNumber(AbsoluteFieldPath(kGatewaySection, 0, "ExternalPort"));
      if (value >= 1 && value <= 65535) number = value;
    } catch (const Failure&) {
    }
    EXPECT_EQ(number, expected) << "gateway port [" << text << "]";
  }
}

TEST(PortConfig, TargetSubstitution) {
  const std::string folder = "/opt/pw";
  // A token needs both percent signs: "%Target" stays as it is, and in "%%Target%%" the inner
  // token is replaced while the outer signs remain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%Target%/svc", "/opt/pw/svc"},
      {"%Target%/a:%Target%/b", "/opt/pw/a:/opt/pw/b"},  // every occurrence
      {"%target%/svc", "%target%/svc"},                  // case-sensitive
      {"%TARGET%", "%TARGET%"},
      {"/usr/bin/x", "/usr/bin/x"},
      {"", ""},
      {"%Target", "%Target"},
      {"%%Target%%", "%/opt/pw%"},
      {"x%Target%", "x/opt/pw"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SubstituteTarget(in, folder), out) << in;
  // The folder's own name holds the token here. Two tokens become two copies of the folder, and
  // the inserted text is not searched again, since that would replace the token with itself
  // without end.
  EXPECT_EQ(SubstituteTarget("%Target%%Target%", "%Target%"), "%Target%%Target%");  // no rescan
}

TEST(PortConfig, ScopeRule) {
  // "all" in any mix of case opens the scope to everyone. Blanks are not trimmed, so " all" falls
  // to the local subnet like an empty or unknown text: a misspelling gives the narrower scope.
  const std::vector<std::pair<std::string, std::int16_t>> cases = {
      {"all", kScopeAll},
      {"ALL", kScopeAll},
      {"All", kScopeAll},
      {"aLl", kScopeAll},
      {" all", kScopeLocalSubnet},
      {"all ", kScopeLocalSubnet},
      {"", kScopeLocalSubnet},
      {"subnet", kScopeLocalSubnet},
      {"everyone", kScopeLocalSubnet},
  };
  for (const auto& [text, scope] : cases) EXPECT_EQ(ScopeFromText(text), scope) << text;
}

TEST(PortConfig, FirewallProtocolRule) {
  // "tcp" in any mix of case gives TCP, and the other texts, even an empty one or "icmp", give UDP
  // without a failure. Blanks count here, unlike in port fields: " tcp" is UDP.
  const std::vector<std::pair<std::string, std::int16_t>> cases = {
      {"tcp", kProtocolTcp},  {"TCP", kProtocolTcp},  {"Tcp", kProtocolTcp},
      {"udp", kProtocolUdp},  {"UDP", kProtocolUdp},  {"", kProtocolUdp},
      {" tcp", kProtocolUdp}, {"tcp6", kProtocolUdp}, {"icmp", kProtocolUdp},
  };
  for (const auto& [text, protocol] : cases)
    EXPECT_EQ(FirewallProtocolFromText(text), protocol) << text;
}

}  // namespace
}  // namespace portwright
