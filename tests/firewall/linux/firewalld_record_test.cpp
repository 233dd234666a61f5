#include "firewall/linux/firewalld_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/failure.h"

namespace portwright::fw {
namespace {

FirewalldRecord Sample() {
  FirewalldRecord record;
  record.zones["public"].ports = {{"tcp", 5000}, {"udp", 65535}};
  record.zones["public"].rules = {
      R"(rule family="ipv4" source address="10.66.1.0/24" port port="5002" protocol="tcp" accept)"};
  record.zones["home"].ports = {{"tcp", 1}};
  return record;
}

TEST(FirewalldRecord, SurvivesTheRoundTrip) {
  EXPECT_EQ(ParseFirewalldRecord(SerializeFirewalldRecord(Sample()), "x"), Sample());
  EXPECT_EQ(ParseFirewalldRecord("", "x"), FirewalldRecord{});
}

// Consecutive ports are one line, as firewalld was told them; a split range is two, and the
// ports read back are exactly those recorded.
TEST(FirewalldRecord, ConsecutivePortsAreRecordedAsRanges) {
  FirewalldRecord record;
  for (std::uint16_t port = 10000; port <= 10999; ++port) {
    if (port != 10500) record.zones["public"].ports.emplace("udp", port);
  }
  record.zones["public"].ports.emplace("tcp", 10500);
  const std::string text = SerializeFirewalldRecord(record);
  EXPECT_NE(text.find("public\tport\t10000-10499/udp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("public\tport\t10501-10999/udp\n"), std::string::npos) << text;
  EXPECT_NE(text.find("public\tport\t10500/tcp\n"), std::string::npos) << text;
  EXPECT_EQ(ParseFirewalldRecord(text, "x"), record);
}

TEST(FirewalldRecord, ADamagedRecordIsRefusedNamingTheFileAndTheLine) {
  const char* damaged[] = {
      "public\tport\n",
      "public\tport\t80\n",
      "public\tport\t0/tcp\n",
      "public\tport\t080/tcp\n",
      "public\tport\t65536/udp\n",
      "public\tport\t80/sctp\n",
      "public\trule\t\n",
      "public\tservice\tssh\n",
      "\tport\t80/tcp\n",
      "public\tport\t90-80/tcp\n",
      "public\tport\t80-80/tcp\n",
      "public\tport\t80:90/tcp\n",
      "public\tport\t1-65536/udp\n",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    try {
      ParseFirewalldRecord(std::string("# comment\n") + text, "/var/lib/x/firewalld-runtime");
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), error::kInvalidData);
      EXPECT_NE(failure.description().find("/var/lib/x/firewalld-runtime"), std::string::npos);
      EXPECT_NE(failure.description().find("line 2"), std::string::npos) << failure.description();
    }
  }
}

// "No record" means a store from before the record was kept, whose openings are taken as ours;
// an empty record means that nothing is ours. Were the two the same file (none), the last
// opening of ours closed would make every port the policy lists ours, the administrator's
// own run-time openings among them.
TEST(FirewalldRecord, AnEmptyRecordStaysAFileDistinctFromNoRecord) {
  std::string pattern = (std::filesystem::temp_directory_path() / "pw-fwdrec-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "firewalld-runtime";
  EXPECT_EQ(ReadFirewalldRecord(file), std::nullopt);
  WriteFirewalldRecord(file, Sample());
  EXPECT_EQ(ReadFirewalldRecord(file), Sample());
  FirewalldRecord empty_zones;
  empty_zones.zones["public"];
  WriteFirewalldRecord(file, empty_zones);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_GT(std::filesystem::file_size(file), 0u) << "never an empty file";
  EXPECT_EQ(ReadFirewalldRecord(file), FirewalldRecord{});
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace portwright::fw
