/*
 * Runs the keep pass and its watch against fakes and checks what they restore, report and leave
 * alone. The fixture writes a configuration file, a status file and a gateway record that agree; a
 * test then bends one of them, the fake gateway or the failure plan, and runs a pass. Results are
 * read from the exit status (0 in order, 1 something not restored, 2 the pass itself failed), the
 * two output streams, the shared call log and the fakes' state. Whatever a test arranges must be
 * in place before the pass starts, and tests that loop over cases must reset the shared state
 * themselves.
 */
#include "app/cli/keep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "fakes/fake_event_log.h"
#include "fakes/fake_pinholes.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using fakes::MappingData;
using Names = std::vector<std::string>;

// Expected calls spell this address out, so a change here means changing those strings too.
constexpr const char* kHere = "192.168.1.10";  // the fake local address

// Both configured flags are Y, which lets keep update the addresses. Owner is there so a test can
// see that a rewrite preserves elements keep has no business with.
std::string Status(const std::string& external_ip, const std::string& local_ip) {
  return "<Quorvel><Owner>kept</Owner><Network><FireWallConfig>Y</FireWallConfig>"
         "<IGDConfig>Y</IGDConfig><ExternalIP>" +
         external_ip + "</ExternalIP><LocalIP>" + local_ip + "</LocalIP></Network></Quorvel>";
}

// A mapping as the gateway holds it; with the description that configuring gave it.
MappingData Held(std::int32_t port, const std::string& protocol, std::int32_t internal_port,
                 const std::string& client = kHere) {
  // The description has to equal the recorded one for the mapping to count as ours: 8080 gives
  // "Web" and 27015 gives "Game", as in SetUp. Another port gets a text that the record does not
  // hold.
  const std::string description = port == 8080 ? "Web" : port == 27015 ? "Game" : "as made";
  return MappingData{port, protocol, internal_port, client, true, description, "203.0.113.7"};
}

// Keeps file, record and gateway as separate inputs, since keep's decisions rest on how the three
// differ.
class KeepTest : public OperationTest {
 protected:
  // Leaves the gateway's mappings, the failure plans and the call log alone. Looping tests call it
  // again by hand to repair files and record, and have to reset the rest on their own.
  void SetUp() override {
    WriteConfig(
        ConfigXml({}, {}, {{"Web", "8080", "TCP", "8081"}, {"Game", "27015", "udp", "27016"}}));
    WriteStatus(Status("203.0.113.7", kHere));
    // As config-gateway left it.
    record.content = {};
    // The protocol is "udp" here while many tests let the gateway hold "UDP". A pass must treat
    // the two as the same mapping, or it would add 27015 again each time.
    record.content.mappings = {{8080, "TCP", 8081, kHere, "Web"},
                               {27015, "udp", 27016, kHere, "Game"}};
  }

  // The clock reads the member now, which stands still unless a test moves it, so recorded expiry
  // times stay predictable. The lambda captures the fixture, which must outlive the context.
  PinholeContext Pinholes() {
    return PinholeContext{
        documents, pinholes, record, [this] { return now; }, folder(), kDefaultPinholeLease,
        nullptr};
  }

  // Builds a new pass from the present state and empties both streams first, so assertions see the
  // last pass alone. With an event log given, the pass goes through RunKeepAndLog instead.
  int Run(EventLog* events = nullptr) {
    const KeepPass pass{Gateway(),
                        [this] {
                          // Counted before the throw, so an attempt that fails counts too.
                          ++firewall_keeps;
                          if (firewall_failure) throw *firewall_failure;
                          return firewall_applied;
                        },
                        Pinholes()};
    out.str("");
    err.str("");
    return events != nullptr ? RunKeepAndLog(pass, out, err, events) : RunKeep(pass, out, err);
  }
  std::string StatusText(const std::string& path) const { return Result(ReadStatus()).Text(path); }
  // The time shows a rewrite with identical text, which comparing contents would miss.
  std::filesystem::file_time_type StatusTime() const {
    return std::filesystem::last_write_time(StatusPath());
  }

  // What the firewall step returns; empty stands for nothing applied.
  std::string firewall_applied;
  // Thrown by the firewall step while set. It stays set until reset, so a loop over cases has to
  // clear it.
  std::optional<Failure> firewall_failure;
  int firewall_keeps = 0;
  // Writes to the same log as the other fakes, so one filter or count covers pinhole calls as
  // well. The log belongs to the base class and is therefore built before this member.
  fakes::FakePinholeGateway pinholes{log};
  std::int64_t now = 1700000000;
  std::ostringstream out, err;
};

TEST_F(KeepTest, AMissingMappingIsAddedAgainAsConfiguringAddsIt) {
  // Only Game is held, so Web on 8080 is the one mapping to restore.
  nat.state.mappings = {Held(27015, "UDP", 27016)};
  EXPECT_EQ(Run(), 0) << err.str();
  // The filter keeps changing calls and drops lookups. That no Remove appears shows that a missing
  // mapping is simply added.
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}),
            (Names{"Mappings.Add(8080,TCP,8081,192.168.1.10,true,Web)"}));
  EXPECT_EQ(out.str(), "mapping 8080/TCP -> 192.168.1.10:8081 added again\n");
  EXPECT_EQ(err.str(), "");
  // The firewall step runs once in a pass, also when mappings had to be restored.
  EXPECT_EQ(firewall_keeps, 1);
}

TEST_F(KeepTest, WhenAllIsInPlaceNothingIsChangedOrWritten) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  const std::string status = ReadStatus();
  const auto time = StatusTime();
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}), Names{});
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
  // Text and modification time are both compared: a pass with nothing to do must not even write
  // the same contents again.
  EXPECT_EQ(ReadStatus(), status);
  EXPECT_EQ(StatusTime(), time);
}

TEST_F(KeepTest, AMappingThatAnotherHostHoldsIsReportedAndLeftAlone) {
  // 8080 belongs to another host and 27015 is missing, so a single pass has one line to report and
  // one to restore. The exit status is 1 although the second succeeded.
  nat.state.mappings = {Held(8080, "TCP", 8081, "192.168.1.99")};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}),
            (Names{"Mappings.Add(27015,udp,27016,192.168.1.10,true,Game)"}))
      << "the other line is still restored";
  EXPECT_NE(err.str().find("8080/TCP is held by 192.168.1.99"), std::string::npos) << err.str();
  EXPECT_EQ(nat.state.mappings.front().internal_client, "192.168.1.99");
}

// Ours, disabled: set again. This host's with other values is another program's: left alone.
TEST_F(KeepTest, OnlyOurExactMappingIsSetAgain) {
  // The record sends 8080 to port 8081, the gateway to 9999: same host and description, yet not
  // our mapping. The 27015 entry differs from the record only in being disabled.
  nat.state.mappings = {Held(8080, "TCP", 9999), Held(27015, "UDP", 27016)};
  nat.state.mappings[1].enabled = false;
  EXPECT_EQ(Run(), 1);
  // The disabled entry is set by an Add over it, with no Remove before. The output says "set
  // again" here, not "added again".
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}),
            (Names{"Mappings.Add(27015,udp,27016,192.168.1.10,true,Game)"}));
  EXPECT_NE(out.str().find("27015/udp -> 192.168.1.10:27016 set again"), std::string::npos);
  EXPECT_NE(err.str().find("8080/TCP is held by 192.168.1.10:9999 (\"Web\"), not by Portwright's "
                           "mapping for this host (192.168.1.10); left alone"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(nat.state.mappings[0].internal_port, 9999);
}

// This host moved to a new address; the host that now has the old one mapped our external port
// to its own port 22 with its own description. Only an entry that is exactly our recorded one
// is taken over.
TEST_F(KeepTest, AHostAtOurFormerAddressKeepsItsOwnMappingOfOurPort) {
  // The record now names the former address for both mappings. On the gateway 27015 matches it in
  // full, while 8080 has the same client but port 22 instead of 8081 and "ssh" instead of "Web".
  for (auto& m : record.content.mappings) m.internal_client = "192.168.1.5";
  nat.state.mappings = {MappingData{8080, "TCP", 22, "192.168.1.5", true, "ssh", "203.0.113.7"},
                        Held(27015, "udp", 27016, "192.168.1.5")};
  EXPECT_EQ(Run(), 1);
  // A mapping that moves to another client is removed first and then added. No call at all may
  // touch 8080.
  EXPECT_EQ(
      log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}),
      (Names{"Mappings.Remove(27015,udp)", "Mappings.Add(27015,udp,27016,192.168.1.10,true,Game)"}))
      << "ours moves, theirs stays";
  EXPECT_EQ(nat.state.mappings[0].internal_client, "192.168.1.5");
  EXPECT_EQ(nat.state.mappings[0].internal_port, 22);
  EXPECT_NE(err.str().find("8080/TCP is held by 192.168.1.5:22 (\"ssh\")"), std::string::npos)
      << err.str();
}

// keep read the record, then a clear in another process ran while keep looked for the
// gateway: what the clear removed stays removed and unrecorded.
TEST_F(KeepTest, AClearDuringTheSearchIsNotUndone) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "udp", 27016)};
  // The hook empties gateway and record in the middle of the pass. Going by a copy of the record
  // read before the search, keep would find 8080 and 27015 missing and add both back.
  nat.during_search = [this] { EXPECT_TRUE(IsSuccessDocument(ClearIGDNAT(Gateway()))); };
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(log.CountOf("Mappings.Add"), 0);
  EXPECT_TRUE(nat.state.mappings.empty());
  EXPECT_TRUE(record.content.mappings.empty());
}

// The addresses in the status file follow the gateway and this host, and only when a
// configured file records others.
struct StatusCase {
  // The field written tells whether the file's text must differ afterwards. The last case expects
  // "<absent>" because its document has no LocalIP and must not be given one.
  const char* name;
  std::string status_before;
  std::vector<MappingData> held;
  std::string external_ip_after;
  std::string local_ip_after;
  bool written;
};

TEST_F(KeepTest, TheStatusFileFollowsTheAddresses) {
  const StatusCase cases[] = {
      {"external address changed",
       Status("198.51.100.99", kHere),
       {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)},
       "203.0.113.7",
       kHere,
       true},
      {"local address changed",
       Status("203.0.113.7", "192.168.1.5"),
       {},
       "203.0.113.7",
       kHere,
       true},
      {"both as recorded", Status("203.0.113.7", kHere), {}, "203.0.113.7", kHere, false},
      {"not configured for the gateway",
       "<Quorvel><Network><ExternalIP>1.2.3.4</ExternalIP></Network></Quorvel>",
       {},
       "1.2.3.4",
       "<absent>",
       false},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStatus(c.status_before);
    // Replaced for each case, since a pass with an empty list adds both mappings and they would
    // carry over into the next case.
    nat.state.mappings = c.held;
    EXPECT_EQ(Run(), 0) << err.str();
    EXPECT_EQ(StatusText("Network/ExternalIP"), c.external_ip_after);
    EXPECT_EQ(StatusText("Network/LocalIP"), c.local_ip_after);
    EXPECT_EQ(ReadStatus() != c.status_before, c.written);
    if (c.written) {
      EXPECT_EQ(StatusText("Owner"), "kept");
    }
  }
}

TEST_F(KeepTest, NoStatusFileIsCreated) {
  std::filesystem::remove(StatusPath());
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(ReadStatus(), "<none>");
}

// What could not be restored is each named on the error stream, and the pass goes on.
struct MissingCase {
  // The error is a part of the expected message. The number of adds counts calls made, refused
  // ones included.
  const char* name;
  std::function<void()> arrange;
  std::string error;
  int adds;
};

TEST_F(KeepTest, WhatCannotBeRestoredGivesOne) {
  // With an empty gateway the two recorded mappings give 2 adds, also when the first is refused or
  // the record cannot be written. It is 0 when the gateway is not found or cannot be listed, as
  // nothing is then known to be missing.
  const MissingCase cases[] = {
      {"the gateway refuses a line", [this] { log.FailAt("Mappings.Add", 1); },
       "8080/TCP: planned failure of Mappings.Add", 2},
      {"no gateway", [this] { nat.state.present = false; }, "No IGD Found!", 0},
      {"the mappings cannot be listed", [this] { log.FailAt("Mappings.Next", 1); },
       "could not be listed", 0},
      {"the firewall cannot be kept", [this] { firewall_failure = Failure(-5, "no rights"); },
       "the host firewall could not be restored: no rights", 2},
      // Without the rights nothing was looked at: it needs root, nothing is said to be lost.
      {"the firewall is not ours to keep",
       [this] {
         firewall_failure = Failure(error::kAccessDenied,
                                    "access denied: keeping the host firewall in step with the "
                                    "store needs CAP_NET_ADMIN; run Portwright as root");
       },
       "portwright-cli: keep: the host firewall was not checked, keeping it needs root: access "
       "denied: keeping the host firewall in step with the store needs CAP_NET_ADMIN; run "
       "Portwright as root (-2147024891)\n",
       2},
      {"a line cannot be read",
       [this] {
         // Web's port "x" cannot be read, and 27015 is no longer listed. Only 1/udp, in both file
         // and record, can be restored, hence one add.
         WriteConfig(ConfigXml({}, {}, {{"Web", "x", "TCP", "8081"}, {"Game", "1", "udp", "2"}}));
         record.content.mappings.push_back({1, "udp", 2, kHere, "Game"});
       },
       "line 0:", 1},
      {"the record cannot take a moved mapping",
       [this] {
         // The former address in the record forces a record update after each add. The adds still
         // happen when that write fails; the failure is reported per mapping.
         for (auto& m : record.content.mappings) m.internal_client = "192.168.1.5";
         log.FailAlways("Record.Write");
       },
       "8080/TCP: the gateway record /fake/gateway.xml could not be updated", 2},
      {"another host holds a recorded port",
       [this] { nat.state.mappings = {Held(8080, "TCP", 8081, "192.168.1.99")}; },
       "8080/TCP is held by 192.168.1.99", 1},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: files, record, plans, calls, gateway and firewall failure are first
    // brought back to their starting state, and only then does the case arrange its fault.
    // Otherwise a plan such as FailAlways would reach into later cases.
    SetUp();
    log.ClearPlans();
    log.ClearCalls();
    nat.state = {};
    firewall_failure.reset();
    c.arrange();
    const std::string status = ReadStatus();
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    // Missing rights mean the firewall was not looked at, so the message must not claim a loss.
    if (firewall_failure && firewall_failure->number() == error::kAccessDenied) {
      EXPECT_EQ(err.str().find("could not be restored"), std::string::npos) << err.str();
    }
    EXPECT_EQ(log.CountOf("Mappings.Add"), c.adds);
  }
}

// These faults leave the pass nothing to work from, so it stops with 2 instead of naming single
// mappings and ending with 1.
TEST_F(KeepTest, AFailureThatEscapesGivesTwo) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"no document component", [this] { log.FailAlways("Docs.Create"); }},
      {"a configuration file that does not parse",
       [this] { WriteConfig("<Quorvel><InternetGatewayDeviceNAT>"); }},
      {"a record that cannot be read", [this] { log.FailAlways("Record.Read"); }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    // Repairs the configuration file that the second case breaks; without it the third would fail
    // for that reason and prove nothing about the record.
    SetUp();
    log.ClearPlans();
    arrange();
    EXPECT_EQ(Run(), 2);
    EXPECT_NE(err.str().find("portwright-cli: keep: failure"), std::string::npos) << err.str();
  }
}

// What CLEAR removed it also dropped from the record; keep adds back only what the record
// holds, whatever the file lists.
TEST_F(KeepTest, WhatTheRecordDoesNotHoldIsNeverAdded) {
  // In the last case the record holds external port 8081, while the file lists 8080 with internal
  // port 8081. The external port decides, so nothing matches and nothing is added.
  const std::pair<const char*, std::vector<RecordedMapping>> cases[] = {
      {"cleared: nothing recorded", {}},
      {"one line cleared", {{27015, "udp", 27016, kHere, "Game"}}},
      {"recorded for another port", {{8081, "TCP", 8081, kHere, "Web"}}},
  };
  for (const auto& [name, recorded] : cases) {
    SCOPED_TRACE(name);
    log.ClearCalls();
    record.content.mappings = recorded;
    nat.state.mappings.clear();
    const std::string status = ReadStatus();
    EXPECT_EQ(Run(), 0) << err.str();
    Names expected;
    for (const auto& m : recorded) {
      // Only 27015 appears in both lists: the second case expects one add, the other two none.
      if (m.external_port == 27015) {
        expected.push_back("Mappings.Add(27015,udp,27016,192.168.1.10,true,Game)");
      }
    }
    EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}), expected);
    EXPECT_EQ(err.str(), "");
    // Nothing moved to a new address, so the record has no reason to be written. The count is not
    // reset between cases, so it covers all of them so far.
    EXPECT_EQ(record.writes, 0);
  }
}

TEST_F(KeepTest, ARecordedMappingTheFileNoLongerListsIsLeftAlone) {
  // Game stays in the record but leaves the file. A mapping is restored only when both know it,
  // and the difference is not an error.
  WriteConfig(ConfigXml({}, {}, {{"Web", "8080", "TCP", "8081"}}));
  nat.state.mappings.clear();
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add"}),
            (Names{"Mappings.Add(8080,TCP,8081,192.168.1.10,true,Web)"}));
}

TEST_F(KeepTest, MappingsAreAddedAgainAsTheyWereRecorded) {
  // The file's line changed since; CONFIG has not run again.
  WriteConfig(ConfigXml({}, {}, {{"Renamed", "8080", "tcp", "9999"}}));
  // The file's 8080 line matches the record by port and protocol, "tcp" against "TCP". The values
  // come from the record: internal port 8081 and "Web", not 9999 and "Renamed".
  nat.state.mappings.clear();
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add"}),
            (Names{"Mappings.Add(8080,TCP,8081,192.168.1.10,true,Web)"}));
}

// After this host's address changed, the gateway holds our mappings for the old address: they
// are ours, so they move to the new one, and the record follows.
TEST_F(KeepTest, AfterTheHostsAddressChangedItsMappingsMove) {
  for (auto& m : record.content.mappings) m.internal_client = "192.168.1.5";
  // Only 8080 is still on the gateway, so it is moved with a Remove and an Add, while 27015 needs
  // just an Add. Both end up at the new address.
  nat.state.mappings = {Held(8080, "TCP", 8081, "192.168.1.5")};
  WriteStatus(Status("203.0.113.7", "192.168.1.5"));

  EXPECT_EQ(Run(), 0) << err.str();

  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove"}),
            (Names{"Mappings.Remove(8080,TCP)", "Mappings.Add(8080,TCP,8081,192.168.1.10,true,Web)",
                   "Mappings.Add(27015,udp,27016,192.168.1.10,true,Game)"}));
  EXPECT_EQ(out.str(),
            "mapping 8080/TCP -> 192.168.1.10:8081 moved from 192.168.1.5\n"
            "mapping 27015/udp -> 192.168.1.10:27016 added again\n"
            "status Network/LocalIP 192.168.1.10 (was \"192.168.1.5\")\n");
  // Both recorded clients must follow. If the old address stayed in the record, the next pass
  // would not recognize the mappings as its own.
  EXPECT_EQ(record.content.mappings,
            (std::vector<RecordedMapping>{{8080, "TCP", 8081, kHere, "Web"},
                                          {27015, "udp", 27016, kHere, "Game"}}));
  for (const auto& m : nat.state.mappings) EXPECT_EQ(m.internal_client, kHere);

  // The next pass finds everything in place.
  log.ClearCalls();
  // A second pass must change nothing, not even the record, or a scheduled keep would rewrite it
  // forever.
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(log.CallsStartingWith({"Mappings.Add", "Mappings.Remove", "Record.Write"}), Names{});
}

// The README promises 2 when the configuration file cannot be loaded; a missing one is no
// configuration that lists nothing.
TEST_F(KeepTest, WithoutAConfigurationFileItExitsTwoNamingThePath) {
  // Taken as an empty list, a missing file would let the pass end with 0 and hide that nothing is
  // being kept.
  std::filesystem::remove(ConfigPath());
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(err.str(), "portwright-cli: keep: failure -2147024894: Cannot load " + ConfigPath() +
                           ": there is no such file\n");
  EXPECT_EQ(log.CountOf("Mappings.Add"), 0);
}

TEST_F(KeepTest, WhatTheFirewallAppliedIsPrinted) {
  // With the mappings in place, the firewall's text is all there is to print; it goes out
  // unchanged, with its own line end.
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  firewall_applied = "table applied again: it was missing\n";
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(out.str(), "table applied again: it was missing\n");
}

// The watch: the whole pass at once and on its interval, the firewall alone when the sockets
// change, and a clean end when asked to stop.
class ScriptedWatchHost final : public KeepWatchHost {
 public:
  std::deque<bool> changes;  // one per look; false once they run out
  int looks_left = 0;        // WaitForStop answers true when it reaches 0
  bool ListeningChanged() override {
    if (changes.empty()) return false;
    const bool changed = changes.front();
    changes.pop_front();
    return changed;
  }
  // Decrements first, so a value of 5 gives false four times and true on the fifth call. It
  // ignores the wait and returns at once.
  bool WaitForStop(std::chrono::milliseconds) override { return --looks_left <= 0; }
};

TEST_F(KeepTest, TheWatchKeepsTheFirewallWhenSocketsChange) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  ScriptedWatchHost host;
  // Three looks report a change, but only two extra firewall runs are expected. The total of 3
  // fits the first change being covered by the whole pass at the start.
  host.changes = {true, false, true, true, false};
  host.looks_left = 5;
  const KeepPass pass{Gateway(),
                      [this] {
                        ++firewall_keeps;
                        return std::string();
                      },
                      Pinholes()};
  KeepWatchTimes times;
  times.poll = std::chrono::milliseconds(0);
  // An hour is far longer than the test, so only the first whole pass runs and Nat.Create stays at
  // 1.
  times.full_pass = std::chrono::hours(1);
  EXPECT_EQ(RunKeepWatch(pass, host, times, out, err), 0);
  EXPECT_EQ(firewall_keeps, 3) << "the first pass, then two changes";
  EXPECT_EQ(log.CountOf("Nat.Create"), 1) << "the gateway only in the whole pass";
}

// Pinholes in the pass: renewed quietly, added again when the gateway lost them, and what
// could not be kept makes the pass fail.
TEST_F(KeepTest, ThePassKeepsTheRecordedPinholes) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  record.content.pinholes = {{1, "TCP", 8081, "2001:db8:1::10", 3600, now, now + 3600, "Web"},
                             {2, "UDP", 27016, "2001:db8:1::10", 3600, now, now + 3600, "Game"}};
  // The gateway holds pinhole 1 but not pinhole 2, so one is renewed and the other opened anew.
  // The next ID is set to 3, which the output must then name.
  pinholes.state.pinholes = {{1, {"2001:db8:1::10", 8081, kPinholeTcp, 3600, 0}}};
  pinholes.state.next_id = 3;
  EXPECT_EQ(Run(), 0) << err.str();
  EXPECT_EQ(out.str(),
            "pinhole UDP 27016 -> [2001:db8:1::10]:27016 added again (the gateway had "
            "lost it), ID 3\n");
  // Renewing goes through Add as well, and no Update is called. 6 and 17 are the protocol numbers
  // of TCP and UDP. Only the lost pinhole is printed; the renewal stays quiet.
  EXPECT_EQ(log.CallsStartingWith({"Pinholes.Update", "Pinholes.Add"}),
            (Names{"Pinholes.Add(6,8081,3600)", "Pinholes.Add(17,27016,3600)"}));

  // The record still lists pinholes, so a gateway without the service makes the pass fail instead
  // of skipping them.
  pinholes.state.state = PinholeAccess::State::kNoService;
  EXPECT_EQ(Run(), 1);
  EXPECT_NE(err.str().find("no IPv6 firewall control"), std::string::npos) << err.str();
}

// The watch renews pinholes every quarter of their lease, whatever its whole pass's interval.
class SleepingWatchHost final : public KeepWatchHost {
 public:
  std::function<bool()> done;
  bool ListeningChanged() override { return false; }
  bool WaitForStop(std::chrono::milliseconds wait) override {
    // Really sleeps, because the tests using this host measure elapsed time. The end condition is
    // checked after each wait.
    std::this_thread::sleep_for(wait);
    return done();
  }
};

TEST_F(KeepTest, TheWatchRenewsPinholesOnTheirOwnSchedule) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  // A lease of 2 s makes a renewal due every 0.5 s, which keeps the test short.
  record.content.pinholes = {{1, "TCP", 8081, "2001:db8:1::10", 2, now, now + 2, "Web"}};
  pinholes.state.pinholes = {{1, {"2001:db8:1::10", 8081, kPinholeTcp, 2, 0}}};
  const auto start = std::chrono::steady_clock::now();
  SleepingWatchHost host;
  // Ends after four renewals. The 20 s limit makes a watch that never renews fail on the count
  // below instead of hanging.
  host.done = [&] {
    return log.CountOf("Pinholes.Add") >= 4 ||
           std::chrono::steady_clock::now() - start > std::chrono::seconds(20);
  };
  const KeepPass pass{Gateway(), [] { return std::string(); }, Pinholes()};
  KeepWatchTimes times;
  times.poll = std::chrono::milliseconds(20);
  times.full_pass = std::chrono::hours(1);
  EXPECT_EQ(RunKeepWatch(pass, host, times, out, err), 0);
  // Three intervals of 500 ms make 1500 ms; the bound is 100 ms lower to allow for timing. It
  // catches a watch that renews on every poll, which would be done far sooner.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(log.CountOf("Pinholes.Add"), 4) << "renewed every half second";
  // Three renewals after the first pass, a quarter of the 2 s lease apart.
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_EQ(log.CountOf("Nat.Create"), 1) << "the mappings only in the whole pass";
  EXPECT_EQ(err.str(), "");
}

// A pinhole recorded after the watch's last whole pass (config-pinholes in another process)
// with a lease far shorter than the pass's interval is renewed in time.
TEST_F(KeepTest, TheWatchRenewsAPinholeRecordedSinceItsLastPass) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  auto start = std::chrono::steady_clock::now();
  SleepingWatchHost host;
  int ticks = 0;
  host.done = [&] {
    // By the second wait the first whole pass is over, and it saw no pinholes. The next one is an
    // hour away, so only a fresh look at the record can find this one.
    if (++ticks == 2) {
      record.content.pinholes = {{1, "TCP", 8081, "2001:db8:1::10", 2, now, now + 2, "Web"}};
      pinholes.state.pinholes = {{1, {"2001:db8:1::10", 8081, kPinholeTcp, 2, 0}}};
      // A pinhole opened anew would get ID 2 and stand beside the first, which the size check at
      // the end would show.
      pinholes.state.next_id = 2;
      // The time limit counts from the moment the pinhole is recorded. Two renewals half a second
      // apart fit well within 3.5 s.
      start = std::chrono::steady_clock::now();
    }
    return log.CountOf("Pinholes.Add") >= 2 ||
           std::chrono::steady_clock::now() - start > std::chrono::milliseconds(3500);
  };
  const KeepPass pass{Gateway(), [] { return std::string(); }, Pinholes()};
  KeepWatchTimes times;
  times.poll = std::chrono::milliseconds(20);
  times.full_pass = std::chrono::hours(1);
  EXPECT_EQ(RunKeepWatch(pass, host, times, out, err), 0);
  EXPECT_GE(log.CountOf("Pinholes.Add"), 2) << "renewed every half second of its 2 s lease";
  EXPECT_EQ(pinholes.state.pinholes.size(), 1u) << "renewed, not opened again";
  EXPECT_EQ(err.str(), "");
}

// The Task Scheduler drops the task's output: a pass that put something back, or could not,
// leaves one event; a pass that found everything in place leaves none.
TEST_F(KeepTest, APassThatChangedOrFailedLeavesOneEvent) {
  fakes::FakeEventLog events;
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  EXPECT_EQ(Run(&events), 0);
  EXPECT_TRUE(events.events.empty());

  // Web is gone again, so this pass has something to restore. It also leaves both mappings in
  // place for the next pass, where the firewall is then the only fault.
  nat.state.mappings = {Held(27015, "UDP", 27016)};
  EXPECT_EQ(Run(&events), 0);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, EventLevel::kInformation);
  EXPECT_NE(events.events[0].second.find("mapping 8080/TCP -> 192.168.1.10:8081 added again"),
            std::string::npos)
      << events.events[0].second;
  EXPECT_EQ(out.str(), "mapping 8080/TCP -> 192.168.1.10:8081 added again\n")
      << "the output is still printed";

  firewall_failure = Failure(error::kAccessDenied, "the store is not writable");
  EXPECT_NE(Run(&events), 0);
  // Events pile up over the passes in this test, so the failed one is the second entry.
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].first, EventLevel::kError);
  EXPECT_NE(events.events[1].second.find("the store is not writable"), std::string::npos)
      << events.events[1].second;
}

// Leases that fall due every second; each Keep renews and says so.
class CountingLeases final : public MappingLeases {
 public:
  LeaseKeep Keep() override {
    ++keeps;
    LeaseKeep keep;
    // A restored line is given on every call, a missing one only while lost is set, so one pass
    // can report both a success and a failure.
    keep.restored.push_back("mapping 8080/TCP renewed through PCP for 2 s");
    if (lost) keep.missing.push_back("mapping 27015/UDP belongs to another program now");
    keep.next_due = std::chrono::seconds(1);
    return keep;
  }
  int keeps = 0;
  bool lost = false;
};

TEST_F(KeepTest, ThePassRenewsLeasesAndTellsWhatCouldNotBe) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  CountingLeases leases;
  leases.lost = true;
  // No pinhole context is given, so this pass has mappings, firewall and leases only. The leases
  // are passed by pointer and must outlive the pass.
  const KeepPass pass{Gateway(), [] { return std::string(); }, std::nullopt, &leases};
  // The unkept lease alone decides the exit status; the renewal in the same call does not outweigh
  // it.
  EXPECT_EQ(RunKeep(pass, out, err), 1);
  EXPECT_EQ(leases.keeps, 1);
  EXPECT_NE(out.str().find("8080/TCP renewed through PCP"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("27015/UDP belongs to another program now"), std::string::npos);
}

TEST_F(KeepTest, TheWatchRenewsLeasesWhenTheyFallDue) {
  nat.state.mappings = {Held(8080, "TCP", 8081), Held(27015, "UDP", 27016)};
  CountingLeases leases;
  const auto start = std::chrono::steady_clock::now();
  SleepingWatchHost host;
  host.done = [&] {
    return leases.keeps >= 3 || std::chrono::steady_clock::now() - start > std::chrono::seconds(20);
  };
  const KeepPass pass{Gateway(), [] { return std::string(); }, std::nullopt, &leases};
  KeepWatchTimes times;
  times.poll = std::chrono::milliseconds(20);
  times.full_pass = std::chrono::hours(1);
  EXPECT_EQ(RunKeepWatch(pass, host, times, out, err), 0);
  // The renewals fall at about 0, 1 and 2 s, so the third cannot come much before 2 s. The bound
  // of 1900 ms leaves 100 ms for timing.
  EXPECT_GE(leases.keeps, 3);
  // The first with the whole pass, then one a second as they fall due.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(log.CountOf("Nat.Create"), 1) << "the mappings only in the whole pass";
}

}  // namespace
}  // namespace portwright::testing
