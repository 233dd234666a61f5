/*
 * Runs QueryIGDNAT against a fake gateway whose mappings, reported count and presence are set by
 * each test. The query reads the count, pauses, and then enumerates the mappings until its record
 * counter equals the count or the entries run out. The tests pin that stopping rule, the 32767
 * limit on both numbers, and the failure document. A missing gateway is a case of its own, where
 * failures are passed over instead of reported.
 */
#include <gtest/gtest.h>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using fakes::MappingData;
using Names = std::vector<std::string>;

// Builds n mappings that differ by index. Mapping 0 is TCP, 1000 to 2000, enabled; mapping 1 is
// UDP, 1001 to 2001, disabled; mapping 2 is TCP and enabled again. Even with n = 32768 the ports
// stay below 65536, the highest being 34767.
std::vector<MappingData> Mappings(int n) {
  std::vector<MappingData> mappings;
  for (int i = 0; i < n; ++i) {
    mappings.push_back(MappingData{1000 + i, i % 2 ? "UDP" : "TCP", 2000 + i, "192.168.1.20",
                                   i % 3 != 1, "Mapping " + std::to_string(i), "203.0.113.7"});
  }
  return mappings;
}

class QueryIGDNATTest : public OperationTest {};

TEST_F(QueryIGDNATTest, ListsEveryMappingAfterThePause) {
  nat.state.mappings = Mappings(2);

  const Result result(QueryIGDNAT(Gateway()));

  ASSERT_TRUE(result.parsed()) << result.text();
  EXPECT_TRUE(result.text().starts_with("<?xml")) << "taken with GetDocumentXml";
  EXPECT_EQ(result.Children(), (Names{"Count", "StaticPortMappingCollection"}));
  EXPECT_EQ(result.Text("Count"), "2");
  ASSERT_EQ(result.Lines("StaticPortMappingCollection"), 2);
  EXPECT_EQ(result.ChildrenOf("StaticPortMappingCollection/Line[0]"),
            (Names{"Description", "Enabled", "ExternalIPAddress", "ExternalPort", "InternalClient",
                   "InternalPort", "Protocol"}));
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/Description"), "Mapping 0");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/Enabled"), "Y");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/ExternalIPAddress"), "203.0.113.7");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/ExternalPort"), "1000");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/InternalClient"), "192.168.1.20");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/InternalPort"), "2000");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[0]/Protocol"), "TCP");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[1]/Enabled"), "N");
  EXPECT_EQ(result.Text("StaticPortMappingCollection/Line[1]/Protocol"), "UDP");

  EXPECT_EQ(pause.sleeps, (std::vector<int>{500}));
  // The pause has to fall between reading the count and starting the enumeration; the sleeps list
  // alone would not show the order.
  EXPECT_EQ(log.CallsStartingWith({"Nat.", "Mappings.Count", "Pause.", "Mappings.Enumerate"}),
            (Names{"Nat.Create", "Nat.StaticPortMappingCollection", "Mappings.Count",
                   "Pause.Sleep(500)", "Mappings.Enumerate"}));
}

// Count and the number of entries that the enumeration hands out are independent.
struct CountCase {
  const char* name;
  int entries;
  // What the gateway claims to hold, which may be zero, negative or different from entries.
  std::int32_t count;
  int listed;
  // Tells the two ways of ending apart: running out of entries costs one more Next than there are
  // entries.
  int next_calls;  // a stop at the count asks for no further entry
};

class QueryIGDNATCountTest : public QueryIGDNATTest,
                             public ::testing::WithParamInterface<CountCase> {};

TEST_P(QueryIGDNATCountTest, StopsWhenTheCounterEqualsTheCount) {
  nat.state.mappings = Mappings(GetParam().entries);
  nat.state.count = GetParam().count;

  const Result result(QueryIGDNAT(Gateway()));

  // The Count element holds the number of records listed, not the gateway's figure: a gateway that
  // says 5 but hands out 2 gives 2.
  EXPECT_EQ(result.Text("Count"), std::to_string(GetParam().listed));
  EXPECT_EQ(result.Lines("StaticPortMappingCollection"), GetParam().listed);
  EXPECT_EQ(log.CountOf("Mappings.Next"), GetParam().next_calls);
  // The pause is taken whatever the count is, zero and negative included.
  EXPECT_EQ(pause.sleeps, (std::vector<int>{500}));
}

// The counter is compared after a record is added. With 3 entries and a count of 2 it stops at 2
// after two Next calls. With a count of 0 it goes 1, 2, 3 without a match, so all three are listed
// and a fourth Next finds the end.
INSTANTIATE_TEST_SUITE_P(Counts, QueryIGDNATCountTest,
                         ::testing::Values(CountCase{"NoMappings", 0, 0, 0, 1},
                                           CountCase{"CountAsListed", 3, 3, 3, 3},
                                           CountCase{"CountSmaller", 3, 2, 2, 2},
                                           CountCase{"CountZero", 3, 0, 3, 4},
                                           CountCase{"CountNegative", 2, -1, 2, 3},
                                           CountCase{"CountLarger", 2, 5, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The unnamed namespace keeps this type apart from the struct of the same name in the firewall
// tests; without it the two would clash when linked into one program.
struct FailingStep {
  const char* member;
  int k;
};

class QueryIGDNATFailureTest : public QueryIGDNATTest,
                               public ::testing::WithParamInterface<FailingStep> {};

TEST_P(QueryIGDNATFailureTest, LeavesOnlyTheFailureDocument) {
  // Three mappings are needed for the step that fails at the third InternalPort.
  nat.state.mappings = Mappings(3);
  log.FailAt(GetParam().member, GetParam().k, Failure(-2147220992, "gateway said no"));

  const std::string text = QueryIGDNAT(Gateway());

  EXPECT_TRUE(IsFailureDocument(text, -2147220992, "gateway said no"));
  EXPECT_FALSE(text.starts_with("<?xml")) << "taken with GetXml";
}

// Documents are made in the opposite order to the firewall query: the record list first, the
// result at the end. The second Docs.Create therefore fails when the whole listing is already
// collected.
INSTANTIATE_TEST_SUITE_P(
    EachStep, QueryIGDNATFailureTest,
    ::testing::Values(FailingStep{"Mappings.Count", 1}, FailingStep{"Mappings.Enumerate", 1},
                      FailingStep{"Mappings.Next", 2}, FailingStep{"Mapping.Description", 1},
                      FailingStep{"Mapping.InternalPort", 3}, FailingStep{"Mapping.Protocol", 2},
                      FailingStep{"Docs.Create", 1},   // the record list
                      FailingStep{"Docs.Create", 2}),  // the result document, at step 8
    [](const auto& info) {
      std::string name = std::string(info.param.member) + "_" + std::to_string(info.param.k);
      std::erase(name, '.');
      return name;
    });

TEST_F(QueryIGDNATTest, ACountAbove32767IsAnOverflow) {
  // One above the largest signed 16-bit value. The empty sleeps list shows that the count is
  // refused before the pause.
  nat.state.count = 32768;
  const Result result(QueryIGDNAT(Gateway()));
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kOverflow));
  EXPECT_NE(result.Text("Description").find("32768"), std::string::npos);
  EXPECT_TRUE(pause.sleeps.empty());
}

TEST_F(QueryIGDNATTest, TheLargestCountIsListedInFull) {
  nat.state.mappings = Mappings(3);
  // The highest count accepted; the listing ends at 3 because the entries run out long before the
  // counter gets there.
  nat.state.count = 32767;
  EXPECT_EQ(Result(QueryIGDNAT(Gateway())).Text("Count"), "3");
}

TEST_F(QueryIGDNATTest, ARecordCounterOverflowIsAFailure) {
  // With a Count of 0 the counter is never equal to it and runs past 32767.
  nat.state.mappings = Mappings(32768);
  nat.state.count = 0;
  const Result result(QueryIGDNAT(Gateway()));
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), std::to_string(error::kOverflow));
  EXPECT_NE(result.Text("Description").find("record counter"), std::string::npos);
  EXPECT_NE(result.Text("Description").find("32768"), std::string::npos);
}

TEST_F(QueryIGDNATTest, AComponentThatCannotBeMadeEscapesWhenAGatewayAnswers) {
  log.FailAlways("Docs.Create", Failure(error::kNotImplemented, "no component"));
  // With a gateway present the handler cannot build its failure document, so the failure reaches
  // the caller, unlike in the next test.
  EXPECT_THROW(QueryIGDNAT(Gateway()), Failure);
}

TEST_F(QueryIGDNATTest, NoGatewayAndNoComponentGiveTheEmptyText) {
  nat.state.present = false;
  log.FailAlways("Docs.Create");
  // Without a gateway the steps that build the document each swallow their failure, so nothing is
  // thrown and no text is left.
  EXPECT_EQ(QueryIGDNAT(Gateway()), "");
}

TEST_F(QueryIGDNATTest, EachStepOfTheNoGatewayDocumentIsPassedOverOnItsOwn) {
  nat.state.present = false;
  // Clear fails on an instance that cannot be made; the next step makes it and goes on.
  log.FailAt("Docs.Create", 1);
  // "No IGD Found!" is reported with the number 0, so a caller cannot take a zero error number to
  // mean success.
  EXPECT_TRUE(IsFailureDocument(QueryIGDNAT(Gateway()), 0, "No IGD Found!"));
  EXPECT_EQ(log.CountOf("Docs.Create"), 2);
}

}  // namespace
}  // namespace portwright::testing
