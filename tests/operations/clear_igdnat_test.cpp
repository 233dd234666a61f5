/*
 * Exercises ClearIGDNAT against a fake gateway, a fake gateway record and a real configuration
 * file on disk. The fixture lists three mappings in the file and puts four on the gateway, so
 * 22/TCP shows what happens to one that is not listed. A test changes the file, the gateway or the
 * record, or plans a failure in the shared call log, then runs the operation and compares its
 * document, the mappings left and the logged calls. Together they pin an order: the file is loaded
 * before the gateway object is created, and the record is changed before the first removal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using fakes::MappingData;
using Names = std::vector<std::string>;

class ClearIGDNATTest : public OperationTest {
 protected:
  void SetUp() override {
    // The protocol is spelled three ways, and the expected Remove calls carry each spelling as the
    // file has it, so nothing may normalise it on the way to the gateway.
    WriteConfig(ConfigXml({}, {},
                          {{"Web", "8080", "TCP", "1", "ignored"},
                           {"Game", "27015", "udp", "2"},
                           {"Voice", "9987", "Udp", "3"}}));
    nat.state.mappings = {Mapping(8080, "TCP"), Mapping(22, "TCP"), Mapping(27015, "udp"),
                          Mapping(9987, "Udp")};
  }
  static MappingData Mapping(std::int32_t port, const std::string& protocol) {
    // The internal port equals the external one here, while the file gives 1, 2 and 3, so a
    // removal has to go by external port and protocol alone.
    return MappingData{port, protocol, port, "192.168.1.10", true, "m", ""};
  }
  // Renders what is still on the gateway as port/protocol, such as 27015/udp. Gateway order and
  // spelling are kept, so comparisons depend on both.
  Names Left() const {
    Names left;
    for (const auto& m : nat.state.mappings) {
      left.push_back(std::to_string(m.external_port) + "/" + m.protocol);
    }
    return left;
  }
};

TEST_F(ClearIGDNATTest, RemovesEachLineThroughACollectionReadAnew) {
  EXPECT_TRUE(IsSuccessDocument(ClearIGDNAT(Gateway())));

  EXPECT_EQ(Left(), (Names{"22/TCP"}));
  // Four reads of the collection for three lines: one for the look-up, then a fresh one right
  // before each Remove. A loop that held on to the first collection would fail here.
  EXPECT_EQ(log.CallsStartingWith({"Nat.", "Mappings."}),
            (Names{"Nat.Create", "Nat.StaticPortMappingCollection",
                   "Nat.StaticPortMappingCollection", "Mappings.Remove(8080,TCP)",
                   "Nat.StaticPortMappingCollection", "Mappings.Remove(27015,udp)",
                   "Nat.StaticPortMappingCollection", "Mappings.Remove(9987,Udp)"}));
}

TEST_F(ClearIGDNATTest, EveryMappingLeavesTheRecordBeforeTheGatewayInOneWrite) {
  // The recorded protocols differ in case from the file's, tcp against TCP and UDP against Udp,
  // and both entries still leave the record, so the match ignores case. 27015 is not recorded at
  // all, which does not keep it from being removed from the gateway.
  record.content.mappings = {{8080, "tcp", 1, "192.168.1.10", "Web"},
                             {22, "TCP", 22, "192.168.1.10", "ssh"},
                             {9987, "UDP", 3, "192.168.1.10", "Voice"}};

  EXPECT_TRUE(IsSuccessDocument(ClearIGDNAT(Gateway())));

  EXPECT_EQ(record.content.mappings,
            (std::vector<RecordedMapping>{{22, "TCP", 22, "192.168.1.10", "ssh"}}))
      << "a mapping the file does not list stays recorded";
  // One write covers the whole list. Forgetting each line just before its own removal would put
  // writes between the Remove calls and leave later entries recorded for longer.
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Remove", "Record.Write"}),
            (Names{"Record.Write", "Mappings.Remove(8080,TCP)", "Mappings.Remove(27015,udp)",
                   "Mappings.Remove(9987,Udp)"}));
}

// Removed from the gateway but still recorded, a mapping would be added again by keep: a
// record that cannot be changed stops the operation before any mapping is removed.
TEST_F(ClearIGDNATTest, ARecordThatCannotBeChangedKeepsTheMappings) {
  record.content.mappings = {{8080, "TCP", 1, "192.168.1.10", "Web"},
                             {27015, "UDP", 2, "192.168.1.10", "Game"}};
  const auto recorded = record.content.mappings;
  // Fails the first write, the one that drops the entries, so no Remove may follow it.
  log.FailAt("Record.Write", 1);
  EXPECT_TRUE(IsFailureDocument(
      ClearIGDNAT(Gateway()), error::kUnspecified,
      "No mapping was removed: the gateway record /fake/gateway.xml could not be updated: "
      "planned failure of Record.Write"));
  EXPECT_EQ(Left(), (Names{"8080/TCP", "22/TCP", "27015/udp", "9987/Udp"}));
  EXPECT_EQ(record.content.mappings, recorded);
}

// A line that fails stops the operation: the lines after it were not tried, their mappings
// are still on the gateway, and the record holds them again as it did before.
TEST_F(ClearIGDNATTest, TheLinesNotTriedAreRecordedAgain) {
  // Voice is recorded as udp while the file says Udp. It has to come back as udp, so the old entry
  // itself is restored, not one rebuilt from the file's line.
  record.content.mappings = {{8080, "TCP", 1, "192.168.1.10", "Web"},
                             {27015, "UDP", 2, "192.168.1.10", "Game"},
                             {9987, "udp", 3, "192.168.1.10", "Voice"}};
  // The second Remove is the one for 27015: 8080 is already gone by then, and 9987 is the only
  // line not tried.
  log.FailAt("Mappings.Remove", 2, Failure(-2147220386, "DeletePortMapping failed: 606"));
  EXPECT_TRUE(
      IsFailureDocument(ClearIGDNAT(Gateway()), -2147220386, "DeletePortMapping failed: 606"));
  EXPECT_EQ(Left(), (Names{"22/TCP", "27015/udp", "9987/Udp"}));
  EXPECT_EQ(record.content.mappings,
            (std::vector<RecordedMapping>{{9987, "udp", 3, "192.168.1.10", "Voice"}}))
      << "the failed line stays forgotten, as it was forgotten before its removal was tried";
  // The first write forgets all three entries, the second puts 9987 back.
  EXPECT_EQ(record.writes, 2);
}

TEST_F(ClearIGDNATTest, ADamagedRecordRemovesNothing) {
  // A failed read is reported with its own text alone, unlike a failed write, whose text follows a
  // sentence about the record.
  log.FailAlways("Record.Read");
  EXPECT_TRUE(IsFailureDocument(ClearIGDNAT(Gateway()), error::kUnspecified,
                                "planned failure of Record.Read"));
  EXPECT_EQ(log.CountOf("Mappings.Remove"), 0);
}

// Nothing is listed, so nothing is there to remove; the person at the terminal hears why.
TEST_F(ClearIGDNATTest, WithoutAConfigurationFileItRemovesNothingAndSaysSo) {
  // SetUp has already written the file, so it has to be deleted for this case.
  std::filesystem::remove(ConfigPath());
  fakes::RecordedNotices notices;
  auto context = Gateway();
  context.notices = &notices;
  EXPECT_TRUE(IsSuccessDocument(ClearIGDNAT(context)));
  EXPECT_EQ(Left(), (Names{"8080/TCP", "22/TCP", "27015/udp", "9987/Udp"}));
  EXPECT_EQ(notices.lines, Names{"ClearIGDNAT: no configuration file was found at " + ConfigPath() +
                                 "; nothing to remove"});
  // A file that is there but does not load is no such case.
  WriteConfig("<Quorvel>");
  // The same context runs twice; without this the first run's notice would still be there and the
  // last check would fail.
  notices.lines.clear();
  EXPECT_EQ(Result(ClearIGDNAT(context)).Text("Error"), std::to_string(error::kInvalidData));
  EXPECT_EQ(notices.lines, Names{});
}

TEST_F(ClearIGDNATTest, TheLineItStoppedAtIsTold) {
  log.FailAt("Mappings.Remove", 2, Failure(-2147220386, "DeletePortMapping failed: 606"));
  fakes::RecordedNotices notices;
  auto context = Gateway();
  context.notices = &notices;
  EXPECT_TRUE(
      IsFailureDocument(ClearIGDNAT(context), -2147220386, "DeletePortMapping failed: 606"));
  EXPECT_EQ(notices.lines,
            Names{"ClearIGDNAT: InternetGatewayDeviceNAT line 2 \"Game\", external port 27015 "
                  "udp: DeletePortMapping failed: 606; the line after it was not tried"});
}

TEST_F(ClearIGDNATTest, AnEmptySectionRemovesNothing) {
  WriteConfig(ConfigXml({}, {}, {}));
  EXPECT_TRUE(IsSuccessDocument(ClearIGDNAT(Gateway())));
  EXPECT_EQ(log.CountOf("Mappings.Remove"), 0);
}

// The first failing line stops the operation; the lines before it stay removed.
struct StopCase {
  const char* name;
  const char* member;
  // Which call to the member fails, counted from 1; the calls before it go through.
  int k;
  Names left;
};

class ClearIGDNATStopTest : public ClearIGDNATTest,
                            public ::testing::WithParamInterface<StopCase> {};

TEST_P(ClearIGDNATStopTest, StopsAtTheFailingLine) {
  log.FailAt(GetParam().member, GetParam().k, Failure(-2147220222, "NoSuchEntryInArray"));
  EXPECT_TRUE(IsFailureDocument(ClearIGDNAT(Gateway()), -2147220222, "NoSuchEntryInArray"));
  EXPECT_EQ(Left(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, ClearIGDNATStopTest,
    ::testing::Values(
        StopCase{"SecondRemoveFails", "Mappings.Remove", 2, {"22/TCP", "27015/udp", "9987/Udp"}},
        StopCase{"FirstRemoveFails",
                 "Mappings.Remove",
                 1,
                 {"8080/TCP", "22/TCP", "27015/udp", "9987/Udp"}},
        // The first read is the look-up; the third is the second line's.
        StopCase{"SecondLinesCollectionUnreadable",
                 "Nat.StaticPortMappingCollection",
                 3,
                 {"22/TCP", "27015/udp", "9987/Udp"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClearIGDNATTest, ACollectionThatIsGoneWhenReadAgainIsAFailure) {
  // Reads 1 and 2 serve the look-up and the first line; the third, for 27015, finds no collection.
  // The Description must be present, but its text is left open.
  nat.state.absent_at = {3};
  const Result result(ClearIGDNAT(Gateway()));
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), "-2147467261");
  EXPECT_EQ(Left(), (Names{"22/TCP", "27015/udp", "9987/Udp"}));
}

TEST_F(ClearIGDNATTest, AMappingThatIsNotThereStopsTheRemoval) {
  // 27015 is missing, so the second line fails with kNotFound. 8080 has been removed by then and
  // 9987 is not reached.
  nat.state.mappings = {Mapping(8080, "TCP"), Mapping(9987, "Udp")};
  const Result result(ClearIGDNAT(Gateway()));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kNotFound));
  EXPECT_EQ(Left(), (Names{"9987/Udp"}));
}

TEST_F(ClearIGDNATTest, AFieldThatIsNoNumberStopsAtItsLine) {
  // The second line has an empty external port. That matters only when its turn comes, so the one
  // logged Remove belongs to the first line.
  WriteConfig(ConfigXml({}, {}, {{"Web", "8080", "TCP", "1"}, {"Bad", "", "udp", "2"}}));
  const Result result(ClearIGDNAT(Gateway()));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kTypeMismatch));
  EXPECT_EQ(log.CountOf("Mappings.Remove"), 1);
}

TEST_F(ClearIGDNATTest, AMalformedConfigurationFileRemovesNothing) {
  // The root element is not closed, so the text does not parse.
  WriteConfig("<Quorvel>");
  const Result result(ClearIGDNAT(Gateway()));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kInvalidData));
  EXPECT_EQ(log.CountOf("Nat.Create"), 0);
  EXPECT_EQ(nat.state.mappings.size(), 4u);
}

TEST_F(ClearIGDNATTest, MoreThan32767LinesAreAnOverflow) {
  std::string lines;
  // 32768 is one more than 32767, the largest signed 16-bit number. The lines hold no fields, yet
  // the error is the overflow, so the count is checked before any field is needed.
  for (int i = 0; i < 32768; ++i) lines += "<Line/>";
  WriteConfig("<Quorvel><InternetGatewayDeviceNAT>" + lines +
              "</InternetGatewayDeviceNAT></Quorvel>");
  const Result result(ClearIGDNAT(Gateway()));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kOverflow));
  EXPECT_EQ(log.CountOf("Mappings.Remove"), 0);
}

TEST_F(ClearIGDNATTest, AComponentThatCannotBeMadeEscapes) {
  // The failure document needs this component as well. When it cannot be made there is nothing to
  // return, and the Failure leaves as an exception.
  log.FailAlways("Docs.Create");
  EXPECT_THROW(ClearIGDNAT(Gateway()), Failure);
  EXPECT_EQ(nat.state.mappings.size(), 4u);
}

}  // namespace
}  // namespace portwright::testing
