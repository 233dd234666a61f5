/*
 * Checks the XML text of the gateway record and the functions that edit its entries, all in
 * memory. SerializeGatewayRecord() turns content into text and ParseGatewayRecord() turns it back;
 * its second argument names the source in error messages. The tests cover the round trip, the
 * exact spelling of the output, lenient input that is brought to one form, and a table of damaged
 * texts that must be refused as a whole. The last two tests call the Record, Find and Forget
 * functions directly, which key mappings by external port and protocol, and pinholes by protocol
 * and internal port.
 */
#include "gateway/record/record_format.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"

namespace portwright {
namespace {

// Content chosen for what is hard to carry through XML and back, shared by the round trip, the
// spelling test and the lease test.
GatewayRecordContent Sample() {
  GatewayRecordContent content;
  // The second description holds the characters that XML reserves, along with tab, newline and
  // carriage return. XML parsers turn those three into spaces when they stand raw in an attribute,
  // so they survive only if written as character references.
  content.mappings = {{8080, "TCP", 8081, "192.168.77.2", "Web"},
                      {5353, "udp", 5353, "192.168.77.2", "Chat \"&<\t\n\r> end"}};
  // Ends is Renewed plus the lease time, as in 1700000000 + 3600 = 1700003600. The 86400 of the
  // second entry is the longest lease accepted. The last two both carry kNoPinholeId: the rule
  // against a repeated ID must not apply to pinholes that have none.
  content.pinholes = {{7, "UDP", 5353, "2001:db8:77::2", 3600, 1700000000, 1700003600, "Chat"},
                      {0, "TCP", 8080, "2001:db8:77::2", 86400, 0, 86400, ""},
                      {kNoPinholeId, "TCP", 8081, "2001:db8:77::2", 60, 0, 60, "lost"},
                      {kNoPinholeId, "TCP", 8082, "2001:db8:77::2", 60, 0, 60, "lost too"}};
  return content;
}

TEST(GatewayRecordFormat, WhatIsWrittenReadsBackTheSame) {
  const GatewayRecordContent content = Sample();
  EXPECT_EQ(ParseGatewayRecord(SerializeGatewayRecord(content), "test"), content);
  // An empty record still has to be written as a document, because empty text is refused as
  // unreadable.
  EXPECT_EQ(ParseGatewayRecord(SerializeGatewayRecord({}), "test"), GatewayRecordContent{});
}

TEST(GatewayRecordFormat, ItsTextIsPlainXmlOfItsOwn) {
  const std::string text = SerializeGatewayRecord(Sample());
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<PortwrightGatewayRecord version=\"1\">", 0), 0u)
      << text;
  // The whole element is compared, so the order of the attributes and the space before "/>" are
  // part of what is fixed here, though a parser would not care about either.
  EXPECT_NE(text.find("<Mapping ExternalPort=\"8080\" Protocol=\"TCP\" InternalPort=\"8081\" "
                      "InternalClient=\"192.168.77.2\" Description=\"Web\" />"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Pinhole UniqueID=\"7\" Protocol=\"UDP\" InternalPort=\"5353\" "
                      "InternalClient=\"2001:db8:77::2\" LeaseTime=\"3600\" "
                      "Renewed=\"1700000000\" Ends=\"1700003600\" Description=\"Chat\" />"),
            std::string::npos)
      << text;
}

TEST(GatewayRecordFormat, LeasesOfPcpAndNatPmpMappingsReadBackAndOlderRecordsStayAsTheyWere) {
  GatewayRecordContent content = Sample();
  const std::string without_leases = SerializeGatewayRecord(content);
  // The search text also matches "<Leases", so without leases neither an entry nor the element
  // around them may be written.
  EXPECT_EQ(without_leases.find("<Lease"), std::string::npos) << without_leases;
  // The first lease has the same port and protocol as a mapping in the sample, which is no
  // duplicate, since the two lists are checked apart. The PCP lease has a nonce of 24 hex digits,
  // the NAT-PMP one has none. The epoch 4294967295 is the largest 32-bit value and must not be cut
  // or turned negative.
  content.leases = {{8080, "TCP", "PCP", "0123456789abcdef01234567", 8081, "192.168.77.2",
                     "192.168.77.1", "11.22.33.44", 40, 1700000000, 1700000040, 5},
                    {5353, "UDP", "NAT-PMP", "", 5353, "192.168.77.2", "192.168.77.1", "", 86400,
                     1700000000, 1700086400, 4294967295}};
  const std::string text = SerializeGatewayRecord(content);
  EXPECT_NE(text.find("<Lease ExternalPort=\"8080\" Protocol=\"TCP\" Method=\"PCP\" "
                      "Nonce=\"0123456789abcdef01234567\" InternalPort=\"8081\""),
            std::string::npos)
      << text;
  EXPECT_EQ(ParseGatewayRecord(text, "test"), content);
  // A record written before leases existed reads as one without leases.
  EXPECT_EQ(ParseGatewayRecord(without_leases, "test"), Sample());
}

TEST(GatewayRecordFormat, ControlCharactersXmlCannotCarryAreReplaced) {
  GatewayRecordContent content;
  // The explicit length of 5 takes in the zero byte and the "c" after it. The literal is split
  // because "\x01b" would be read as one longer hex escape.
  content.mappings = {{1, "TCP", 1, "10.0.0.1",
                       std::string("a\x01"
                                   "b\0c",
                                   5)}};
  const auto back = ParseGatewayRecord(SerializeGatewayRecord(content), "test");
  ASSERT_EQ(back.mappings.size(), 1u);
  // The control character 1 became a question mark, and the text ends at the zero byte, so "c" is
  // gone.
  EXPECT_EQ(back.mappings[0].description, "a?b");
}

TEST(GatewayRecordFormat, ForgivingFormsAreMadeCanonical) {
  // Also left out here are the XML declaration, the version and the Mappings element, and none of
  // them is missed. Attributes may stand in single quotes.
  const auto content = ParseGatewayRecord(
      "<PortwrightGatewayRecord><Pinholes><Pinhole UniqueID='1' Protocol='tcp' "
      "InternalPort='80' InternalClient='2001:DB8:0:0::0002' LeaseTime='60' Renewed='5' "
      "Ends='65' Description='' /></Pinholes></PortwrightGatewayRecord>",
      "test");
  ASSERT_EQ(content.pinholes.size(), 1u);
  EXPECT_EQ(content.pinholes[0].protocol, "TCP");
  // The address 2001:DB8:0:0::0002 is brought to its shortest lower-case form, so one host written
  // in two ways compares as equal text.
  EXPECT_EQ(content.pinholes[0].internal_client, "2001:db8::2");
}

// Anything out of place refuses the whole record, naming the file and what is wrong.
TEST(GatewayRecordFormat, ADamagedRecordIsRefusedWhole) {
  // Complete and valid attributes, used for the first entry in the duplicate cases, so that only
  // the repetition can be the reason for the refusal.
  const std::string mapping_ok =
      "ExternalPort='8080' Protocol='TCP' InternalPort='80' InternalClient='10.0.0.2' "
      "Description='x'";
  const std::string pinhole_ok =
      "UniqueID='1' Protocol='UDP' InternalPort='80' InternalClient='2001:db8::2' "
      "LeaseTime='60' Renewed='5' Ends='65' Description='x'";
  // These three helpers wrap a single entry in an otherwise valid record, leaving its attributes
  // as the only thing that can be wrong.
  const auto mapping = [](const std::string& attributes) {
    return "<PortwrightGatewayRecord><Mappings><Mapping " + attributes +
           " /></Mappings></PortwrightGatewayRecord>";
  };
  const auto pinhole = [](const std::string& attributes) {
    return "<PortwrightGatewayRecord><Pinholes><Pinhole " + attributes +
           " /></Pinholes></PortwrightGatewayRecord>";
  };
  const auto lease = [](const std::string& attributes) {
    return "<PortwrightGatewayRecord><Leases><Lease " + attributes +
           " /></Leases></PortwrightGatewayRecord>";
  };
  // Starts with a space because it is appended right after a closing quote. It holds no Nonce,
  // which the PCP case without one depends on.
  const std::string lease_rest =
      " InternalPort='80' InternalClient='10.0.0.2' Gateway='10.0.0.1' ExternalAddress='' "
      "Lifetime='40' Renewed='5' Ends='45' Epoch='3'";
  // Each case pairs a text with a part of the message expected for it. Several sit just past a
  // limit: pinhole ID 65536, lease times 0 and 86401 around the range 1 to 86400, and epoch
  // 4294967296, one more than the round trip accepts. The duplicates differ in the case of the
  // protocol or in the client, which shows that "tcp" and "TCP" are one key and that the internal
  // client is not part of it.
  const std::pair<std::string, std::string> cases[] = {
      {lease("ExternalPort='80' Protocol='TCP' Method='UPnP'" + lease_rest),
       "neither PCP nor NAT-PMP"},
      {lease("ExternalPort='80' Protocol='TCP' Method='PCP' Nonce='00'" + lease_rest),
       "24 lower-case hex digits"},
      {lease("ExternalPort='80' Protocol='TCP' Method='PCP'" + lease_rest), "Nonce is missing"},
      {lease("ExternalPort='80' Protocol='TCP' Method='NAT-PMP' InternalPort='80' "
             "InternalClient='10.0.0.2' Gateway='gw' ExternalAddress='' Lifetime='40' "
             "Renewed='5' Ends='45' Epoch='3'"),
       "no IPv4 address"},
      {lease("ExternalPort='80' Protocol='TCP' Method='NAT-PMP' InternalPort='80' "
             "InternalClient='10.0.0.2' Gateway='10.0.0.1' ExternalAddress='' Lifetime='0' "
             "Renewed='5' Ends='45' Epoch='3'"),
       "Lease/@Lifetime"},
      {lease("ExternalPort='80' Protocol='TCP' Method='NAT-PMP' InternalPort='80' "
             "InternalClient='10.0.0.2' Gateway='10.0.0.1' ExternalAddress='' Lifetime='40' "
             "Renewed='5' Ends='45' Epoch='4294967296'"),
       "Lease/@Epoch"},
      {"<PortwrightGatewayRecord><Leases><Lease ExternalPort='80' Protocol='TCP' "
       "Method='NAT-PMP'" +
           lease_rest +
           " /><Lease ExternalPort='80' Protocol='tcp' "
           "Method='NAT-PMP'" +
           lease_rest + " /></Leases></PortwrightGatewayRecord>",
       "recorded twice"},
      {"", "not readable XML"},
      {"<PortwrightGatewayRecord>", "not readable XML"},
      {"<Other />", "no PortwrightGatewayRecord element"},
      {"<PortwrightGatewayRecord version='2' />", "version \"2\""},
      {mapping("ExternalPort='0' Protocol='TCP' InternalPort='80' InternalClient='10.0.0.2' "
               "Description=''"),
       "Mapping/@ExternalPort is \"0\""},
      {mapping("ExternalPort='80x' Protocol='TCP' InternalPort='80' InternalClient='10.0.0.2' "
               "Description=''"),
       "Mapping/@ExternalPort"},
      {mapping("ExternalPort='80' Protocol='ICMP' InternalPort='80' InternalClient='10.0.0.2' "
               "Description=''"),
       "neither TCP nor UDP"},
      {mapping("ExternalPort='80' Protocol='TCP' InternalPort='70000' "
               "InternalClient='10.0.0.2' Description=''"),
       "Mapping/@InternalPort"},
      {mapping("ExternalPort='80' Protocol='TCP' InternalPort='80' InternalClient='host' "
               "Description=''"),
       "no IPv4 address"},
      {mapping("ExternalPort='80' Protocol='TCP' InternalPort='80' InternalClient='10.0.0.2'"),
       "Mapping/@Description is missing"},
      {mapping("ExternalPort='80' Protocol='TCP' InternalPort='80' InternalClient='10.0.0.2' "
               "Description='a&#1;b'"),
       "control character"},
      {"<PortwrightGatewayRecord><Mappings><Mapping " + mapping_ok + " /><Mapping " +
           "ExternalPort='8080' Protocol='tcp' InternalPort='81' InternalClient='10.0.0.3' "
           "Description='y' /></Mappings></PortwrightGatewayRecord>",
       "recorded twice"},
      {pinhole("UniqueID='65536' Protocol='UDP' InternalPort='80' InternalClient='2001:db8::2' "
               "LeaseTime='60' Renewed='5' Ends='65' Description=''"),
       "Pinhole/@UniqueID"},
      {pinhole("UniqueID='1' Protocol='UDP' InternalPort='80' InternalClient='10.0.0.2' "
               "LeaseTime='60' Renewed='5' Ends='65' Description=''"),
       "no IPv6 address"},
      {pinhole("UniqueID='1' Protocol='UDP' InternalPort='80' InternalClient='2001:db8::2' "
               "LeaseTime='0' Renewed='5' Ends='65' Description=''"),
       "Pinhole/@LeaseTime is \"0\""},
      {pinhole("UniqueID='1' Protocol='UDP' InternalPort='80' InternalClient='2001:db8::2' "
               "LeaseTime='86401' Renewed='5' Ends='65' Description=''"),
       "Pinhole/@LeaseTime"},
      {pinhole("UniqueID='1' Protocol='UDP' InternalPort='80' InternalClient='2001:db8::2' "
               "LeaseTime='60' Renewed='-5' Ends='65' Description=''"),
       "Pinhole/@Renewed"},
      {"<PortwrightGatewayRecord><Pinholes><Pinhole " + pinhole_ok + " /><Pinhole " +
           "UniqueID='1' Protocol='TCP' InternalPort='81' InternalClient='2001:db8::2' "
           "LeaseTime='60' Renewed='5' Ends='65' Description='' /></Pinholes>"
           "</PortwrightGatewayRecord>",
       "pinhole ID 1 is recorded twice"},
      {"<PortwrightGatewayRecord><Pinholes><Pinhole " + pinhole_ok + " /><Pinhole " +
           "UniqueID='2' Protocol='udp' InternalPort='80' InternalClient='2001:db8::3' "
           "LeaseTime='60' Renewed='5' Ends='65' Description='' /></Pinholes>"
           "</PortwrightGatewayRecord>",
       "port 80 UDP is recorded twice"},
  };
  for (const auto& [xml, why] : cases) {
    try {
      // Nothing is opened at this path; it only has to come back in the message, so that the
      // reader knows which file to look at.
      ParseGatewayRecord(xml, "/var/lib/portwright/gateway.xml");
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const Failure& failure) {
      // Text that is no XML and a single bad attribute share one error number, so only the
      // description tells them apart.
      EXPECT_EQ(failure.number(), error::kInvalidData) << xml;
      EXPECT_NE(failure.description().find("/var/lib/portwright/gateway.xml"), std::string::npos)
          << failure.description();
      EXPECT_NE(failure.description().find(why), std::string::npos) << xml << "\n"
                                                                    << failure.description();
    }
  }
}

TEST(GatewayRecordEntries, MappingsAreKeyedByPortAndProtocolInAnyCase) {
  GatewayRecordContent content;
  RecordMapping(content, {8080, "TCP", 80, "10.0.0.2", "a"});
  RecordMapping(content, {8080, "tcp", 81, "10.0.0.3", "b"});
  RecordMapping(content, {8080, "UDP", 82, "10.0.0.2", "c"});
  // The second call has the key of the first in other letters, so it replaces that entry where it
  // stands: the internal port goes from 80 to 81. The UDP mapping on the same port is an entry of
  // its own.
  ASSERT_EQ(content.mappings.size(), 2u);
  EXPECT_EQ(content.mappings[0].internal_port, 81);
  ASSERT_NE(FindMapping(content, 8080, "Tcp"), nullptr);
  EXPECT_TRUE(ForgetMapping(content, 8080, "tCP"));
  // The return value tells whether there was something to forget, so repeating the call gives
  // false and leaves the UDP mapping alone.
  EXPECT_FALSE(ForgetMapping(content, 8080, "TCP"));
  EXPECT_EQ(content.mappings.size(), 1u);
}

TEST(GatewayRecordEntries, APinholeIDBelongsToOnePinholeAtATime) {
  GatewayRecordContent content;
  RecordPinhole(content, {1, "TCP", 80, "2001:db8::2", 60, 0, 60, ""});
  RecordPinhole(content, {2, "UDP", 80, "2001:db8::2", 60, 0, 60, ""});
  // After a restart the gateway handed ID 1 to the UDP pinhole: the TCP one recorded with it
  // is gone from the gateway.
  RecordPinhole(content, {1, "UDP", 80, "2001:db8::2", 60, 10, 70, ""});
  // The third call finds the UDP pinhole by protocol and port and changes its ID from 2 to 1
  // without adding an entry. The TCP pinhole keeps its place but loses the ID, as two entries with
  // the same ID would make the written record unreadable.
  ASSERT_EQ(content.pinholes.size(), 2u);
  EXPECT_EQ(content.pinholes[0].protocol, "TCP");
  EXPECT_EQ(content.pinholes[0].unique_id, kNoPinholeId) << "lost, and still to be kept";
  EXPECT_EQ(content.pinholes[1].unique_id, 1);
  // Forgetting goes by protocol and internal port, not by ID, so pinholes that lost their ID can
  // be named too.
  EXPECT_TRUE(ForgetPinhole(content, "udp", 80));
  EXPECT_EQ(content.pinholes.size(), 1u);
}

}  // namespace
}  // namespace portwright
