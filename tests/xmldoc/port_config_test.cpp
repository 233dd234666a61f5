#include "xmldoc/port_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "xmldoc/dorv_xml.h"

namespace portwright {
namespace {

TEST(PortConfig, FilesBesideTheProgram) {
  EXPECT_EQ(FileBesideProgram("/opt/portwright", kPortConfigFileName),
            "/opt/portwright/IPPortConfig.xml");
  EXPECT_EQ(FileBesideProgram("/opt/portwright", kStatusFileName), "/opt/portwright/Kessamund.xml");
  EXPECT_EQ(FileBesideProgram("/", kStatusFileName), "/Kessamund.xml");
}

TEST(PortConfig, PathBuilders) {
  EXPECT_EQ(SectionPath(kOpenPortSection), "/Quorvel/FwOpenPort");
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
  EXPECT_EQ(doc.GetCount(SectionPath(kGatewaySection)), 2);
  EXPECT_EQ(doc.GetNumber(AbsoluteFieldPath(kGatewaySection, 1, "ExternalPort")), 2);
  EXPECT_EQ(doc.GetText(FieldPath(kGatewaySection, 1, "Protocol")), "tcp");  // as written
  EXPECT_EQ(doc.GetCount(SectionPath(kOpenPortSection)), 0);
}

TEST(PortConfig, TargetSubstitution) {
  const std::string folder = "/opt/pw";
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
  EXPECT_EQ(SubstituteTarget("%Target%%Target%", "%Target%"), "%Target%%Target%");  // no rescan
}

TEST(PortConfig, ScopeRule) {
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
