/*
 * Runs opening, clearing, querying and keeping of IPv6 pinholes against a gateway and a gateway
 * record that are both held in memory. A test sets up the gateway's state and the record, may plan
 * failures by call name, runs an operation through a context built from the fixture, then compares
 * the answer, the calls made, the record and what is open. Gateway and record write to one log, so
 * the order of calls across the two can be checked. Time stands still unless a test moves it. The
 * keep tests reuse the same fixture and starting state.
 */
#include "operations/pinhole_operations.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "fakes/fake_pinholes.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using Names = std::vector<std::string>;
// Has to be the address the fake gateway reports by default: the first config test expects it in
// the record without setting any address.
constexpr const char* kHost = "2001:db8:1::10";
// This is 2023-11-14T22:13:20Z, so a lease of 3600 s ends at 23:13:20Z, the time spelled out in
// the query and address change tests. Changing it means changing those texts.
constexpr std::int64_t kStart = 1700000000;

class PinholeTest : public OperationTest {
 protected:
  // Also called by hand between the failure cases, to put this configuration back after a case has
  // written another.
  void SetUp() override {
    // Web twice on one internal port: one pinhole.
    WriteConfig(ConfigXml({}, {},
                          {{"Web", "8080", "TCP", "8080"},
                           {"Web 2", "8090", "tcp", "8080"},
                           {"Voice", "5060", "Udp", "5062"}}));
  }
  // The clock reads the fixture's time when it is asked, so a test moves time by setting now,
  // before or after it builds a context.
  PinholeContext Context(std::int32_t lease = kDefaultPinholeLease) {
    return PinholeContext{documents, pinholes, record,  [this] { return now; },
                          folder(),  lease,    &notices};
  }
  // A renewal shows here too, because it is made by adding the same pinhole again; an empty list
  // therefore means that nothing was opened, renewed or deleted. Protocols appear by number: 6 is
  // TCP, 17 is UDP.
  Names Changes() const {
    return log.CallsStartingWith({"Pinholes.Add", "Pinholes.Update", "Pinholes.Delete"});
  }
  RecordedPinhole Recorded(std::int32_t id, const char* protocol, std::int32_t port,
                           std::int32_t lease = 3600, std::int64_t at = kStart,
                           const std::string& client = kHost, const char* name = "") const {
    // The end is derived from start and lease: 60 s from kStart + 100 ends at kStart + 160. A test
    // that expects a renewal has to pass the new start, or the end will not match.
    return RecordedPinhole{id, protocol, port, client, lease, at, at + lease, name};
  }
  // As config-pinholes left it at kStart.
  void Configured() {
    // Gateway and record have to agree on ID, port, protocol, address and lease, since a pinhole
    // counts as ours by exactly these parameters.
    pinholes.state.pinholes = {{1, {kHost, 8080, kPinholeTcp, 3600, 0}},
                               {2, {kHost, 5062, kPinholeUdp, 3600, 0}}};
    // IDs 1 and 2 are taken, so the next pinhole gets 3, be it a foreign one or ours after a move.
    // Tests that restart the gateway count from 1 instead.
    pinholes.state.next_id = 3;
    // The record holds the protocol in capitals, though the configuration says Udp, and for the
    // port shared by two lines the name of the first, Web.
    record.content.pinholes = {Recorded(1, "TCP", 8080, 3600, kStart, kHost, "Web"),
                               Recorded(2, "UDP", 5062, 3600, kStart, kHost, "Voice")};
  }

  fakes::FakePinholeGateway pinholes{log};
  fakes::RecordedNotices notices;
  // Declared as a plain member, so it starts at kStart again for each test.
  std::int64_t now = kStart;
};

// Three configured lines give two pinholes: Web and Web 2 differ in external port and in the case
// of the protocol, but both lead to TCP 8080 on this host.
TEST_F(PinholeTest, ConfigOpensOnePinholePerPortAndRecordsIt) {
  EXPECT_TRUE(IsSuccessDocument(ConfigPinholes(Context())));
  EXPECT_EQ(Changes(), (Names{"Pinholes.Add(6,8080,3600)", "Pinholes.Add(17,5062,3600)"}));
  EXPECT_EQ(record.content.pinholes,
            (std::vector<RecordedPinhole>{Recorded(1, "TCP", 8080, 3600, kStart, kHost, "Web"),
                                          Recorded(2, "UDP", 5062, 3600, kStart, kHost, "Voice")}));
  EXPECT_TRUE(record.content.mappings.empty()) << "mappings are config-gateway's";
  // Exactly one notice: the default lease of 3600 s is long enough to bring no warning about
  // keep's timer.
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_EQ(notices.lines[0],
            "IPv6 pinholes are for 2001:db8:1::10, this host's static global address "
            "(temporary addresses are never used)");
}

TEST_F(PinholeTest, ConfigAgainRenewsWhatIsThereUnderItsID) {
  Configured();
  now = kStart + 100;
  // The shorter lease replaces the old one of 3600 s. Still two pinholes, the first under ID 1,
  // show a renewal rather than a second opening.
  EXPECT_TRUE(IsSuccessDocument(ConfigPinholes(Context(60))));
  EXPECT_EQ(pinholes.state.pinholes.size(), 2u);
  EXPECT_EQ(record.content.pinholes[0], Recorded(1, "TCP", 8080, 60, kStart + 100, kHost, "Web"));
}

// The installed timer runs keep every five minutes: a shorter lease would lapse between passes.
TEST_F(PinholeTest, ALeaseThatTheTimerCannotRenewInTimeIsTold) {
  // Two timer passes take 2 x 300 = 600 s, so 599 is the longest lease that is warned about and
  // 600 the first that is not.
  const std::pair<std::int32_t, bool> cases[] = {{60, true}, {599, true}, {600, false}};
  for (const auto& [lease, told] : cases) {
    SCOPED_TRACE(lease);
    // Notices pile up across commands, and the count below is for one command. The first notice is
    // the one about the address, so the warning, if any, is the second.
    notices.lines.clear();
    EXPECT_TRUE(IsSuccessDocument(ConfigPinholes(Context(lease))));
    ASSERT_EQ(notices.lines.size(), told ? 2u : 1u);
    if (told) {
      EXPECT_EQ(notices.lines[1], "a lease of " + std::to_string(lease) +
                                      " s ends before keep's timer, every 5 minutes, has run "
                                      "twice: run keep --watch, which renews it in time, or ask "
                                      "for 600 s or more");
    }
  }
}

// Nothing changes when the gateway, its service or this host's address is missing.
struct MissingCase {
  const char* name;
  PinholeAccess::State state;
  // May be 0, as for a missing gateway: the answer is still a failure, told by its description.
  std::int32_t error;
  std::string description;
};

TEST_F(PinholeTest, WithoutGatewayServiceOrAddressNothingChanges) {
  const MissingCase cases[] = {
      {"no gateway", PinholeAccess::State::kNoGateway, 0, "No IGD Found!"},
      {"no service", PinholeAccess::State::kNoService, error::kNotImplemented,
       "The gateway has no IPv6 firewall control (WANIPv6FirewallControl), so it opens no IPv6 "
       "pinholes; nothing was changed: as the test says"},
      {"no address", PinholeAccess::State::kNoAddress, error::kNotFound,
       "No IPv6 pinhole can be opened for this host: as the test says"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    pinholes.state.state = c.state;
    // The three commands take the same context and have to give the same failure, so one loop
    // covers them. Query is among them although it changes nothing.
    for (const auto& run : {ConfigPinholes, ClearPinholes, QueryPinholes}) {
      log.ClearCalls();
      EXPECT_TRUE(IsFailureDocument(run(Context()), c.error, c.description));
      EXPECT_EQ(Changes(), Names{});
      // Never reset between the runs, so 0 here also covers the runs before this one.
      EXPECT_EQ(record.writes, 0);
    }
  }
}

TEST_F(PinholeTest, AFirewallThatIsOffOrClosedToPinholesIsSaid) {
  // The first flag says that the firewall is on, the second that it lets pinholes be opened. With
  // one of them false at a time, each case gives its own error number.
  pinholes.state.status = {false, true};
  Result off(ConfigPinholes(Context()));
  EXPECT_EQ(off.Text("Error"), std::to_string(kPinholeFirewallDisabled));
  EXPECT_NE(off.Text("Description").find("702 FirewallDisabled"), std::string::npos);
  pinholes.state.status = {true, false};
  Result closed(ConfigPinholes(Context()));
  EXPECT_EQ(closed.Text("Error"), std::to_string(kPinholesNotAllowed));
  EXPECT_NE(closed.Text("Description").find("703 InboundPinholeNotAllowed"), std::string::npos);
  // The log is not cleared between the two attempts, so this check covers both.
  EXPECT_EQ(Changes(), Names{});
}

TEST_F(PinholeTest, ConfigStopsAtTheFirstFailure) {
  // Each case carries the change that causes its failure, run after the reset in the loop. The
  // lease case changes nothing here, as its lease is picked by position below.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"lease out of range", [] {}},
      {"gateway refuses", [this] { log.FailAt("Pinholes.Add", 2); }},
      {"record damaged", [this] { log.FailAlways("Record.Read"); }},
      {"record not writable", [this] { log.FailAlways("Record.CheckChange"); }},
      {"line with another protocol",
       [this] {
         WriteConfig(ConfigXml({}, {}, {{"Ping", "1", "ICMP", "1"}}));
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    // A plan to fail always would last into the next case, and so would pinholes opened before the
    // failure. Configuration, plans, calls, gateway and record are therefore all reset before the
    // case makes its change.
    SetUp();
    log.ClearPlans();
    log.ClearCalls();
    pinholes.state = {};
    record.content = {};
    cases[i].second();
    // The out-of-range lease goes to case 0, so that case has to stay first in the list.
    const Result result(ConfigPinholes(Context(i == 0 ? 86401 : 3600)));
    EXPECT_EQ(result.Children(), (Names{"Error", "Description"})) << result.text();
    // One is reached when the gateway refuses the second add: the first pinhole is open and has to
    // be recorded already, which a record written only at the end would miss.
    EXPECT_LE(record.content.pinholes.size(), 1u);
    EXPECT_EQ(record.content.pinholes.size(), pinholes.state.pinholes.size())
        << "every open pinhole is recorded, nothing else";
  }
}

// Each ID is proven ours (the gateway gives the ID of the pinhole with exactly our parameters)
// before it is deleted, and forgotten once the gateway has deleted it.
TEST_F(PinholeTest, ClearDeletesWhatItProvesOursThenForgetsIt) {
  Configured();
  // Same port and protocol as ours but another host's address, so a clear that matched by port
  // alone would remove it.
  pinholes.state.AddForeign("2001:db8:1::99", 8080, kPinholeTcp);  // another host's, ID 3
  EXPECT_TRUE(IsSuccessDocument(ClearPinholes(Context())));
  // The order matters for each pinhole: the add returns the ID that proves it ours, the delete
  // uses that ID, and the record is written before the next one is begun. A stop halfway then
  // leaves recorded what is still open.
  EXPECT_EQ(
      log.CallsStartingWith({"Pinholes.Add", "Pinholes.Delete", "Record.Write"}),
      (Names{"Pinholes.Add(6,8080,3600)", "Pinholes.Delete(2001:db8:1::10,1)", "Record.Write",
             "Pinholes.Add(17,5062,3600)", "Pinholes.Delete(2001:db8:1::10,2)", "Record.Write"}));
  EXPECT_TRUE(record.content.pinholes.empty());
  ASSERT_EQ(pinholes.state.pinholes.size(), 1u);
  EXPECT_EQ(pinholes.state.pinholes.begin()->second.internal_client, "2001:db8:1::99");
}

TEST_F(PinholeTest, ClearOfWhatTheGatewayLostOrNeverHadSucceeds) {
  Configured();
  // Clear proves ownership by an add, and on an emptied gateway an add opens a new pinhole. The
  // last check requires that none stays open.
  pinholes.state.Restart();
  record.content.pinholes.push_back(Recorded(7, "TCP", 9999));  // not listed: stays
  EXPECT_TRUE(IsSuccessDocument(ClearPinholes(Context())));
  EXPECT_EQ(record.content.pinholes, (std::vector<RecordedPinhole>{Recorded(7, "TCP", 9999)}));
  EXPECT_TRUE(pinholes.state.pinholes.empty());
}

// After a restart another program on this host opened its own pinholes and got IDs 1 to 4,
// ours among them: neither clear nor keep touches one of them.
TEST_F(PinholeTest, AnotherProgramsPinholesUnderOurFormerIDsAreNotOurs) {
  for (const bool keep_first : {false, true}) {
    SCOPED_TRACE(keep_first ? "keep, then clear" : "clear");
    log.ClearCalls();
    Configured();
    pinholes.state.Restart();
    for (const std::int32_t port : {9001, 9002, 9003, 9004}) {
      // Same host address as ours, so only the port tells these from our pinholes. After the
      // restart they get IDs 1 to 4, in the order of the ports.
      pinholes.state.AddForeign(kHost, port, kPinholeTcp);
      // Port 9001 has ID 1, so the port less 9000 is the ID. A lease of 7200 s differs from our
      // 3600 s, so a renewal by mistake would show.
      pinholes.state.pinholes[port - 9000].lease_seconds = 7200;
    }
    const auto theirs = pinholes.state.pinholes;
    if (keep_first) {
      const PinholeKeep keep = KeepPinholes(Context());
      EXPECT_EQ(keep.missing, Names{});
      EXPECT_EQ(keep.restored,
                (Names{"pinhole TCP 8080 -> [2001:db8:1::10]:8080 added again (the gateway had "
                       "lost it), ID 5",
                       "pinhole UDP 5062 -> [2001:db8:1::10]:5062 added again (the gateway had "
                       "lost it), ID 6"}));
      EXPECT_EQ(record.content.pinholes[0].unique_id, 5);
      EXPECT_EQ(record.content.pinholes[1].unique_id, 6);
    }
    EXPECT_TRUE(IsSuccessDocument(ClearPinholes(Context())));
    EXPECT_TRUE(record.content.pinholes.empty());
    EXPECT_EQ(pinholes.state.pinholes.size(), theirs.size());
    for (const auto& [id, p] : theirs) {
      ASSERT_TRUE(pinholes.state.pinholes.contains(id)) << id;
      EXPECT_EQ(pinholes.state.pinholes[id].internal_port, p.internal_port);
      EXPECT_EQ(pinholes.state.pinholes[id].lease_seconds, 7200) << "renewed as ours";
    }
    // An update names a pinhole by its ID alone, and after the restart IDs 1 and 2 belong to the
    // other program.
    EXPECT_EQ(log.CountOf("Pinholes.Update"), 0);
  }
}

// A delete that fails leaves the pinhole recorded, so that the next clear tries it again
// rather than answering OK while it is still open.
TEST_F(PinholeTest, APinholeIsForgottenOnlyOnceTheGatewayHasDeletedIt) {
  Configured();
  log.FailAt("Pinholes.Delete", 1);
  const Result failed(ClearPinholes(Context()));
  EXPECT_NE(failed.Text("Description").find("The pinhole TCP 8080 was not deleted"),
            std::string::npos)
      << failed.text();
  // Clear stops at the first failure, so the second pinhole is untouched too, both on the gateway
  // and in the record.
  EXPECT_EQ(record.content.pinholes.size(), 2u);
  EXPECT_EQ(pinholes.state.pinholes.size(), 2u);

  // The planned failure was for the first delete only, so this clear finds both pinholes in the
  // record and gets through.
  EXPECT_TRUE(IsSuccessDocument(ClearPinholes(Context())));
  EXPECT_TRUE(record.content.pinholes.empty());
  EXPECT_TRUE(pinholes.state.pinholes.empty());
}

// A record that cannot be written is found before anything is deleted; one that fails while
// the line is cleared is said as it is.
TEST_F(PinholeTest, ClearWithARecordThatCannotBeChangedSaysSo) {
  Configured();
  log.FailAt("Record.CheckChange", 1);
  EXPECT_TRUE(IsFailureDocument(ClearPinholes(Context()), error::kUnspecified,
                                "planned failure of Record.CheckChange"));
  // The check that the record can be changed comes before the first delete; otherwise a pinhole
  // could be gone while the record still asks keep to open it.
  EXPECT_EQ(log.CountOf("Pinholes.Delete"), 0);
  EXPECT_EQ(pinholes.state.pinholes.size(), 2u);

  // The check passes now and the write itself fails, which is after the first delete.
  log.FailAlways("Record.Write");
  const Result result(ClearPinholes(Context()));
  EXPECT_EQ(result.Text("Description"),
            "The pinhole TCP 8080 was deleted, but the gateway record /fake/gateway.xml could not "
            "be updated, so keep would open it again: run clear-pinholes again: planned failure "
            "of Record.Write")
      << result.text();
  // TCP 8080 is gone and UDP 5062 still open: clear stopped before it went on to the second line.
  EXPECT_EQ(pinholes.state.pinholes.size(), 1u);
}

TEST_F(PinholeTest, QueryReportsTheRecordCheckedAgainstTheGateway) {
  Configured();
  pinholes.state.pinholes[1].packets = 12;
  // Gone from the gateway but still recorded, so it is listed as not on the gateway.
  pinholes.state.pinholes.erase(2);
  // Port 7000 is in no configured line and is reported all the same: query goes by the record, not
  // by the configuration.
  record.content.pinholes.push_back(Recorded(5, "TCP", 7000, 60, kStart, "2001:db8:1::77"));
  const Result result(QueryPinholes(Context()));
  EXPECT_EQ(result.Children(),
            (Names{"FirewallEnabled", "InboundPinholeAllowed", "Count", "Pinholes"}))
      << result.text();
  // Counts recorded pinholes, including the one the gateway has lost and the one for another
  // address.
  EXPECT_EQ(result.Text("Count"), "3");
  EXPECT_EQ(result.ChildrenOf("Pinholes/Line"),
            (Names{"UniqueID", "Protocol", "InternalClient", "InternalPort", "LeaseTime", "Ends",
                   "Description", "OnGateway", "Working", "Packets"}));
  EXPECT_EQ(result.Text("Pinholes/Line/UniqueID"), "1");
  EXPECT_EQ(result.Text("Pinholes/Line/Ends"), "2023-11-14T23:13:20Z");
  EXPECT_EQ(result.Text("Pinholes/Line/OnGateway"), "Y");
  EXPECT_EQ(result.Text("Pinholes/Line/Working"), "Y");
  EXPECT_EQ(result.Text("Pinholes/Line/Packets"), "12");
  EXPECT_EQ(result.Text("Pinholes/Line[1]/OnGateway"), "N");
  EXPECT_EQ(result.Text("Pinholes/Line[2]/OnGateway"), "?") << "not this host's address";
  // Query may not prove ownership by an add as clear does, because that would open or renew a
  // pinhole.
  EXPECT_EQ(Changes(), Names{});
  EXPECT_EQ(record.writes, 0);
}

class PinholeKeepTest : public PinholeTest {
 protected:
  PinholeKeep Keep() { return KeepPinholes(Context()); }
};

TEST_F(PinholeKeepTest, EachPassRenewsEveryRecordedPinholeQuietly) {
  Configured();
  now = kStart + 300;
  const PinholeKeep keep = Keep();
  // A plain renewal is not reported as restored; only what had to be opened again or moved is.
  EXPECT_EQ(keep.restored, Names{});
  EXPECT_EQ(keep.missing, Names{});
  EXPECT_EQ(keep.shortest_lease, 3600);
  EXPECT_EQ(Changes(), (Names{"Pinholes.Add(6,8080,3600)", "Pinholes.Add(17,5062,3600)"}))
      << "renewed by adding exactly ours again: the gateway answers with its ID";
  // The end moves with the start, to kStart + 3900, so the record tells the new end after each
  // pass.
  EXPECT_EQ(record.content.pinholes[0], Recorded(1, "TCP", 8080, 3600, kStart + 300, kHost, "Web"));
}

// After a restart the gateway has lost every pinhole and hands IDs out from 1 again; here
// another host of the LAN got ID 1 first.
TEST_F(PinholeKeepTest, WhatTheGatewayLostIsAddedAgainUnderANewID) {
  Configured();
  pinholes.state.Restart();
  // Takes ID 1, the one our TCP pinhole is recorded with. The add for TCP 8080 then answers 2, and
  // an ID other than the recorded one shows that ours was lost.
  pinholes.state.AddForeign("2001:db8:1::99", 443, kPinholeTcp);
  now = kStart + 60;
  const PinholeKeep keep = Keep();
  EXPECT_EQ(keep.missing, Names{});
  EXPECT_EQ(keep.restored,
            (Names{"pinhole TCP 8080 -> [2001:db8:1::10]:8080 added again (the gateway had lost "
                   "it), ID 2",
                   // ID 2 is ours now, for TCP 8080: the UDP pinhole recorded with it is lost.
                   "pinhole UDP 5062 -> [2001:db8:1::10]:5062 added again, ID 3"}));
  // One add for each is enough: the same call renews a pinhole that is there and opens one that is
  // not.
  EXPECT_EQ(Changes(), (Names{"Pinholes.Add(6,8080,3600)", "Pinholes.Add(17,5062,3600)"}));
  EXPECT_EQ(
      record.content.pinholes,
      (std::vector<RecordedPinhole>{Recorded(2, "TCP", 8080, 3600, kStart + 60, kHost, "Web"),
                                    Recorded(3, "UDP", 5062, 3600, kStart + 60, kHost, "Voice")}));
  // The other host's pinhole and our two.
  EXPECT_EQ(pinholes.state.pinholes.size(), 3u);
}

TEST_F(PinholeKeepTest, AfterTheHostsAddressChangedItsPinholesMove) {
  Configured();
  pinholes.state.host_address = "2001:db8:1::20";
  pinholes.state.other_host_addresses = {kHost};  // the old one is still there, deprecated
  const PinholeKeep keep = Keep();
  EXPECT_EQ(keep.missing, Names{});
  EXPECT_EQ(keep.restored.size(), 2u);
  EXPECT_EQ(keep.restored[0],
            "pinhole TCP 8080 -> [2001:db8:1::20]:8080 moved from 2001:db8:1::10 (that one ends "
            "with its lease at 2023-11-14T23:13:20Z), ID 3");
  // The old ones cannot be proven ours from the new address: no delete by their IDs alone.
  EXPECT_EQ(Changes(), (Names{"Pinholes.Add(6,8080,3600)", "Pinholes.Add(17,5062,3600)"}));
  for (const auto& p : record.content.pinholes) EXPECT_EQ(p.internal_client, "2001:db8:1::20");
  // The two old pinholes stay open until their lease ends, beside the two new ones.
  EXPECT_EQ(pinholes.state.pinholes.size(), 4u);
}

// keep read the record, then a clear in another process ran while keep looked for the
// gateway: what the clear closed stays closed and unrecorded.
TEST_F(PinholeKeepTest, AClearDuringTheSearchIsNotUndone) {
  Configured();
  pinholes.state.Restart();  // keep would have to open them again
  // The whole clear runs in the middle of keep's search, on the same gateway and record. A keep
  // that went by the record as it was before the search would open both pinholes again.
  pinholes.during_search = [this] { EXPECT_TRUE(IsSuccessDocument(ClearPinholes(Context()))); };
  const PinholeKeep keep = Keep();
  EXPECT_EQ(keep.restored, Names{});
  EXPECT_EQ(keep.missing, Names{});
  EXPECT_TRUE(record.content.pinholes.empty());
  EXPECT_TRUE(pinholes.state.pinholes.empty());
}

TEST_F(PinholeKeepTest, OnlyRecordedAndListedPinholesAreKept) {
  Configured();
  // Web is still configured, but without a record keep may not open it: the user has cleared it.
  record.content.pinholes.erase(record.content.pinholes.begin());  // cleared
  record.content.pinholes.push_back(Recorded(9, "TCP", 7777));     // no longer listed
  pinholes.state.Restart();
  const PinholeKeep keep = Keep();
  // Voice alone is both recorded and configured, so it alone is added.
  EXPECT_EQ(Changes(), (Names{"Pinholes.Add(17,5062,3600)"}));
  EXPECT_EQ(keep.restored.size(), 1u);
}

TEST_F(PinholeKeepTest, NothingRecordedAsksNothing) {
  EXPECT_EQ(Keep().restored, Names{});
  // With an empty record keep ends before it looks for a gateway.
  EXPECT_EQ(log.CountOf("Pinholes.Open"), 0);
}

TEST_F(PinholeKeepTest, WhatCannotBeKeptIsSaidAndTheOthersAreKept) {
  Configured();
  log.FailAt("Pinholes.Add", 1);
  PinholeKeep keep = Keep();
  ASSERT_EQ(keep.missing.size(), 1u);
  EXPECT_EQ(keep.missing[0], "pinhole TCP 8080: planned failure of Pinholes.Add");
  // Unlike config, which stops at the first failure, keep goes on to the second pinhole.
  EXPECT_EQ(log.CountOf("Pinholes.Add"), 2);

  log.ClearPlans();
  pinholes.state.state = PinholeAccess::State::kNoService;
  keep = Keep();
  // When the gateway cannot be used at all, one line speaks for both pinholes instead of one line
  // for each.
  ASSERT_EQ(keep.missing.size(), 1u);
  EXPECT_NE(keep.missing[0].find("2 pinhole(s) not checked"), std::string::npos);

  log.FailAlways("Record.Read");
  // Without the record keep cannot know what should be open, so it throws instead of reporting
  // nothing missing. Config answers the same failure with a failure document.
  EXPECT_THROW(Keep(), Failure);
}

}  // namespace
}  // namespace portwright::testing
