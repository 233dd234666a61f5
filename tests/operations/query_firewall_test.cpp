/*
 * Runs QueryFireWall against a fake firewall whose state each test sets, then checks two things:
 * the XML text it returns, read through Result, and the platform calls noted in log. Failures are
 * planted by member name and call number before the query runs. They show that a failed query
 * leaves a failure document in place of a partial listing, and that a failure escapes when that
 * document cannot be made either.
 */
#include <gtest/gtest.h>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using fakes::AppData;
using fakes::PortData;
using Names = std::vector<std::string>;

class QueryFireWallTest : public OperationTest {
 protected:
  // Two applications and three ports, with values that differ between lines, so a swapped line or
  // field shows up. In PortData the last two flags are enabled, then built-in: "Discovery" is off
  // and built in.
  void SetUp() override {
    firewall.state.firewall_enabled = true;
    firewall.state.applications = {
        AppData{"Editor", "/opt/editor/editor", 2, 0, "*", true},
        AppData{"Game server", "/srv/game/server", 1, 1, "LocalSubnet", false},
    };
    firewall.state.ports = {
        PortData{"Web", 8080, 6, 2, 0, "*", true, false},
        PortData{"Discovery", 5353, 17, 1, 1, "LocalSubnet", false, true},
        PortData{"Game", 27015, 17, 2, 0, "*", true, false},
    };
  }
};

TEST_F(QueryFireWallTest, ListsTheProfileInOrder) {
  const Result result(QueryFireWall(Firewall()));

  ASSERT_TRUE(result.parsed()) << result.text();
  EXPECT_TRUE(result.text().starts_with("<?xml")) << "taken with GetDocumentXml";
  EXPECT_EQ(result.Children(),
            (Names{"FirewallEnabled", "AuthorizedApplications", "GloballyOpenPorts"}));
  EXPECT_EQ(result.Text("FirewallEnabled"), "Y");

  // ASSERT stops the test here on a wrong line count, before the indexed paths below are read.
  ASSERT_EQ(result.Lines("AuthorizedApplications"), 2);
  EXPECT_EQ(
      result.ChildrenOf("AuthorizedApplications/Line[0]"),
      (Names{"Enabled", "IpVersion", "Name", "ProcessImageFileName", "RemoteAddresses", "Scope"}));
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/Enabled"), "Y");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/Name"), "Editor");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/ProcessImageFileName"),
            "/opt/editor/editor");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[1]/Enabled"), "N");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[1]/IpVersion"), "1");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[1]/RemoteAddresses"), "LocalSubnet");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[1]/Scope"), "1");

  ASSERT_EQ(result.Lines("GloballyOpenPorts"), 3);
  // The order of the children is part of the check, and so is the spelling: ports have IPVersion
  // where applications have IpVersion.
  EXPECT_EQ(result.ChildrenOf("GloballyOpenPorts/Line[0]"),
            (Names{"BuiltIn", "Enabled", "IPVersion", "Name", "Port", "Protocol", "RemoteAddresses",
                   "Scope"}));
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[0]/BuiltIn"), "N");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[0]/Protocol"), "6");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[0]/Port"), "8080");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/BuiltIn"), "Y");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/Enabled"), "N");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/IPVersion"), "1");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/Protocol"), "17");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/Scope"), "1");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[2]/Name"), "Game");
}

TEST_F(QueryFireWallTest, ReachesTheProfileAfreshForEachPart) {
  QueryFireWall(Firewall());
  // Mgr.LocalPolicy appears three times, once ahead of each of the three parts, so a profile kept
  // from the first part would fail this. Policy.CurrentProfile is not in the list because its
  // prefix is not asked for.
  EXPECT_EQ(log.CallsStartingWith({"Firewall.", "Mgr.", "Profile."}),
            (Names{"Firewall.CreateManager", "Mgr.LocalPolicy", "Profile.FirewallEnabled",
                   "Mgr.LocalPolicy", "Profile.AuthorizedApplications", "Mgr.LocalPolicy",
                   "Profile.GloballyOpenPorts"}));
  // The first property read of an entry is also the first child of its Line.
  EXPECT_EQ(log.CallsStartingWith({"App."}).front(), "App.Enabled");
  EXPECT_EQ(log.CallsStartingWith({"Port."}).front(), "Port.BuiltIn");
}

TEST_F(QueryFireWallTest, AnOffFirewallAndNoApplicationsStillListEverything) {
  firewall.state.firewall_enabled = false;
  firewall.state.applications.clear();

  const Result result(QueryFireWall(Firewall()));

  // An empty list keeps its element, with no Line in it, and an off firewall does not cut the
  // listing short: the three ports of SetUp are still there.
  EXPECT_EQ(result.Children(),
            (Names{"FirewallEnabled", "AuthorizedApplications", "GloballyOpenPorts"}));
  EXPECT_EQ(result.Text("FirewallEnabled"), "N");
  EXPECT_EQ(result.Lines("AuthorizedApplications"), 0);
  EXPECT_EQ(result.Lines("GloballyOpenPorts"), 3);
}

TEST_F(QueryFireWallTest, NegativeNumbersAndTextsAreWrittenAsReported) {
  // The name holds markup characters and must come back unchanged after parsing, so the writer has
  // to escape it. The -1 is the IP version, which is passed on without a range check.
  firewall.state.applications = {AppData{"A & <B>", "", -1, 0, "", true}};
  const Result result(QueryFireWall(Firewall()));
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/Name"), "A & <B>");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/IpVersion"), "-1");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/ProcessImageFileName"), "");
}

// A failure at any step stops the query: the failure document alone, and no platform call
// after the failing one.
struct FailingStep {
  const char* member;
  // Which call of the member fails, counted from 1: Mgr.LocalPolicy with 2 fails while the
  // applications are being reached, after FirewallEnabled was read.
  int k;
};

class QueryFireWallFailureTest : public QueryFireWallTest,
                                 public ::testing::WithParamInterface<FailingStep> {};

TEST_P(QueryFireWallFailureTest, LeavesOnlyTheFailureDocument) {
  // The member name goes into the description, so the document can be matched to the failure
  // planted for this very step.
  const Failure failure(error::kAccessDenied, std::string("refused: ") + GetParam().member);
  log.FailAt(GetParam().member, GetParam().k, failure);

  const std::string text = QueryFireWall(Firewall());

  EXPECT_TRUE(IsFailureDocument(text, error::kAccessDenied, failure.description()));
  // The success document starts with an XML declaration and the failure document does not, so
  // callers can see the two forms differ from the first characters.
  EXPECT_FALSE(text.starts_with("<?xml")) << "taken with GetXml";
  // Docs calls are left out of the prefixes on purpose: the handler still needs a document after
  // the failure, and that must not count as a platform call.
  const auto platform = log.CallsStartingWith(
      {"Firewall.", "Mgr.", "Policy.", "Profile.", "Apps.", "App.", "Ports.", "Port."});
  ASSERT_FALSE(platform.empty());
  EXPECT_EQ(platform.back(), GetParam().member);
  // The failing call is itself logged, so a count of k means it was reached k times and not tried
  // again.
  EXPECT_EQ(log.CountOf(GetParam().member), GetParam().k);
}

// The steps follow the order of the query. Numbers above 1 fail it midway: App.Scope 2 strikes
// when the first application is already recorded, and that record must not show in the result.
INSTANTIATE_TEST_SUITE_P(
    EachStep, QueryFireWallFailureTest,
    ::testing::Values(FailingStep{"Firewall.CreateManager", 1}, FailingStep{"Mgr.LocalPolicy", 1},
                      FailingStep{"Policy.CurrentProfile", 1},
                      FailingStep{"Profile.FirewallEnabled", 1}, FailingStep{"Mgr.LocalPolicy", 2},
                      FailingStep{"Profile.AuthorizedApplications", 1},
                      FailingStep{"Apps.Enumerate", 1}, FailingStep{"Apps.Next", 2},
                      FailingStep{"App.Scope", 2}, FailingStep{"Mgr.LocalPolicy", 3},
                      FailingStep{"Profile.GloballyOpenPorts", 1}, FailingStep{"Ports.Next", 3},
                      FailingStep{"Port.BuiltIn", 1},
                      // the third port's properties
                      FailingStep{"Port.Name", 3}, FailingStep{"Port.Scope", 3}),
    [](const auto& info) {
      // GoogleTest allows no dots in a test name and wants each name unique. Mgr.LocalPolicy with
      // 2 becomes MgrLocalPolicy_2, and the number keeps its three entries apart.
      std::string name = std::string(info.param.member) + "_" + std::to_string(info.param.k);
      std::erase(name, '.');
      return name;
    });

TEST_F(QueryFireWallTest, AHighBitStatusIsANegativeErrorNumber) {
  // 0x80004005 is 2147500037 unsigned; as a signed 32-bit value it is 2147500037 - 4294967296 =
  // -2147467259, the number the document must show.
  log.FailAlways("Firewall.CreateManager", Failure(static_cast<std::int32_t>(0x80004005u),
                                                   "The firewall service is stopped"));
  EXPECT_TRUE(
      IsFailureDocument(QueryFireWall(Firewall()), -2147467259, "The firewall service is stopped"));
}

TEST_F(QueryFireWallTest, AResultInstanceThatFailsOnceIsMadeAgainForTheFailureDocument) {
  // The result document is made at its first use, in step 2; the handler makes it anew.
  log.FailAt("Docs.Create", 1, Failure(error::kNotImplemented, "no component"));
  EXPECT_TRUE(IsFailureDocument(QueryFireWall(Firewall()), error::kNotImplemented, "no component"));
  EXPECT_EQ(log.CountOf("Docs.Create"), 2);
  // The failure comes while the first part is being written, so the query never gets as far as the
  // applications.
  EXPECT_EQ(log.CountOf("Profile.AuthorizedApplications"), 0);
}

TEST_F(QueryFireWallTest, ARecordListThatCannotBeMadeGivesTheFailureDocument) {
  // The first document made is the result, the second a record list, so here the handler starts
  // with a result instance that already exists.
  log.FailAt("Docs.Create", 2, Failure(error::kNotImplemented, "no component"));
  EXPECT_TRUE(IsFailureDocument(QueryFireWall(Firewall()), error::kNotImplemented, "no component"));
}

TEST_F(QueryFireWallTest, AComponentThatCannotBeMadeAtAllEscapesFromTheHandler) {
  // The handler needs a document to report in. With each creation failing, its own failure is what
  // leaves QueryFireWall.
  log.FailAlways("Docs.Create", Failure(error::kNotImplemented, "no component"));
  try {
    QueryFireWall(Firewall());
    FAIL() << "the failure did not escape";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), error::kNotImplemented);
  }
  // Also when the failure that entered the handler was the firewall's.
  log.FailAlways("Firewall.CreateManager");
  // Docs.Create is still set to fail from above, so the firewall's failure enters the handler and
  // a Failure comes out instead of a text.
  EXPECT_THROW(QueryFireWall(Firewall()), Failure);
}

}  // namespace
}  // namespace portwright::testing
