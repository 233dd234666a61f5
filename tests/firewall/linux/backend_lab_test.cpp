// The backend against the real kernel, inside the test binary's own network namespace.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/failure.h"
#include "firewall/linux/firewall_linux_options.h"
#include "firewall/linux/nft_apply.h"
#include "firewall/linux/policy_store.h"
#include "firewall_lab_fixture.h"

namespace portwright::lab {
namespace {

// These are the IP protocol numbers that the firewall interface takes. The expected PortView rows
// below spell them out as 6 and 17, so a change here would have to be made there as well.
constexpr std::int16_t kTcp = 6;
constexpr std::int16_t kUdp = 17;
using Lines = std::vector<std::string>;

// Each notice is kept as its own element, so a test can count how many were given as well as
// search their text. The tests hand its address to a factory and declare it before that factory,
// so that it is still there when a commit at the end of a call reports to it.
struct RecordedNotices final : Notices {
  std::vector<std::string> lines;
  void Notice(const std::string& line) override { lines.push_back(line); }
};

// Runs `call` and checks both the error number and a piece of the description. A call that returns
// normally is a test failure too. Only Failure is caught, so an exception of an unrelated type
// still ends the test instead of passing for the expected one. The checks are non-fatal, and the
// test goes on after a mismatch.
template <class Call>
void ExpectFailure(Call call, std::int32_t number, const std::string& fragment) {
  try {
    call();
    ADD_FAILURE() << "expected a failure mentioning \"" << fragment << "\"";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.number(), number) << failure.description();
    EXPECT_NE(failure.description().find(fragment), std::string::npos) << failure.description();
  }
}

// Reads in binary, so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so equality alone does not prove that the file exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `body` in a forked child; the child's exit status is what the body returns.
int InChild(const std::function<int()>& body) {
  // Text still in the buffer would be copied into the child with the rest of memory and could then
  // come out twice, so it is written before the fork.
  std::cout.flush();
  const pid_t pid = ::fork();
  // The child has to leave through _exit inside this branch. Returning would let a second process
  // run on through the rest of the test and the fixture's cleanup, on folders and tables that the
  // parent still uses.
  if (pid == 0) {
    // 99 remains when the body throws, which keeps it apart from the small numbers that the bodies
    // return to tell which of their steps failed.
    int status = 99;
    try {
      status = body();
    } catch (const std::exception& e) {
      // cerr is not buffered, so the line is out before _exit, which flushes no streams.
      std::cerr << "child: " << e.what() << "\n";
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that was ended by a signal has no exit status. It gives -1, which no body returns, so
  // a crash is not taken for a result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `call` fails with access denied; the description is printed for the log.
bool DeniedAccess(const std::function<void()>& call) {
  try {
    call();
  } catch (const Failure& failure) {
    std::cerr << "child: " << failure.description() << "\n";
    // rfind with position 0 can match only at the start, so the description has to begin with the
    // words and not merely hold them. A failure of another kind gives false, as does a call that
    // succeeds.
    return failure.number() == error::kAccessDenied &&
           failure.description().rfind("access denied: ", 0) == 0;
  }
  return false;
}

// Follows each profile member from the setter to the store and on to the kernel's table. It starts
// with no store at all, where reading must create nothing, and then checks every setter twice:
// through the getter, and through the chain policy or the rules that it should have produced.
TEST_F(FirewallLab, ProfileMembersAreStoredAndProjected) {
  auto profile = Profile();
  EXPECT_FALSE(profile->FirewallEnabled());
  EXPECT_FALSE(profile->ExceptionsNotAllowed());
  EXPECT_EQ(ChainPolicy(), "") << "without a store, creating a manager and reading change nothing";
  EXPECT_FALSE(std::filesystem::exists(store_.parent_path()));

  profile->SetFirewallEnabled(false);
  EXPECT_EQ(ChainPolicy(), "accept") << "the first change creates the store and the table";
  EXPECT_TRUE(std::filesystem::exists(store_));

  profile->SetFirewallEnabled(true);
  EXPECT_TRUE(profile->FirewallEnabled());
  EXPECT_EQ(ChainPolicy(), "drop");
  EXPECT_TRUE(CreateLinuxFirewall(store_)
                  ->CreateManager()
                  ->LocalPolicy()
                  ->CurrentProfile()
                  ->FirewallEnabled())
      << "a second backend reads the same store";

  // The port is added before exceptions are forbidden. Its rule then leaves the table and returns
  // once they are allowed again, without a second Add, which shows that the flag holds back the
  // rules and leaves the stored entries alone.
  profile->GloballyOpenPorts()->Add(*NewPort("web", "8080", kTcp, 0));
  profile->SetExceptionsNotAllowed(true);
  EXPECT_TRUE(profile->ExceptionsNotAllowed());
  EXPECT_EQ(PortRules("open ports"), Lines{});
  profile->SetExceptionsNotAllowed(false);
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 8080"});

  // Services: the three classic ones, each written through its entry.
  std::vector<int> types;
  auto services = profile->Services()->Enumerate();
  while (auto s = services->Next()) {
    types.push_back(s->Type());
    EXPECT_FALSE(s->Enabled());
    // Type 1 is switched on while the enumeration is still under way. The expected list 0, 1, 2
    // therefore also shows that writing through an entry does not disturb the entries still to
    // come.
    if (s->Type() == 1) s->SetEnabled(true);
  }
  EXPECT_EQ(types, (std::vector<int>{0, 1, 2}));
  // A second enumeration reads the flags afresh. Asking the entry that was just set would prove
  // only that the object remembers its own value.
  services = profile->Services()->Enumerate();
  while (auto s = services->Next()) EXPECT_EQ(s->Enabled(), s->Type() == 1) << s->Type();
  // Enabling type 1 opens TCP 2869 and UDP 1900. Each appears twice because the subnet's addresses
  // differ between IPv4 and IPv6 and need a rule per family, where a port open to every address
  // makes do with a single "any" rule.
  EXPECT_EQ(PortRules("services"),
            (Lines{"tcp ip 2869", "tcp ip6 2869", "udp ip 1900", "udp ip6 1900"}));
  EXPECT_NE(TableFingerprint().find(R"({"prefix":{"addr":"10.88.0.0","len":24}})"),
            std::string::npos)
      << "local subnet is rendered from the interfaces";

  profile->SetFirewallEnabled(false);
  EXPECT_EQ(ChainPolicy(), "accept");
}

TEST_F(FirewallLab, OpenPortsAreAddedListedReplacedAndRemoved) {
  auto profile = Profile();
  auto ports = profile->GloballyOpenPorts();
  ports->Add(*NewPort("Web", "8080", kTcp, 0));
  ports->Add(*NewPort("Web udp", "8080", kUdp, 1));
  ports->Add(*NewPort("Admin", "9000", kTcp, 0));
  // A disabled entry must be listed like the others and yet open nothing: 9100 is in the list
  // expected below but in none of the rules.
  ports->Add(*NewPort("Off", "9100", kTcp, 0, /*enabled=*/false));
  // Entries come back in the order in which they were added. Scope 0 reads back as the remote
  // addresses "*" and scope 1 as "LocalSubnet".
  EXPECT_EQ(ListPorts(*profile), (std::vector<PortView>{
                                     {"Web", 8080, 6, 0, 2, true, false, "*"},
                                     {"Web udp", 8080, 17, 1, 2, true, false, "LocalSubnet"},
                                     {"Admin", 9000, 6, 0, 2, true, false, "*"},
                                     {"Off", 9100, 6, 0, 2, false, false, "*"},
                                 }));
  EXPECT_EQ(PortRules("open ports"), (Lines{"tcp any 8080,9000", "udp ip 8080", "udp ip6 8080"}));

  // Same port and protocol: the entry is replaced where it stands.
  ports->Add(*NewPort("Web 2", "8080", kTcp, 1));
  // Port and protocol together are the key. 8080/TCP is replaced at index 0 and the count stays 4,
  // while 8080/UDP, with the same number, is a different entry and is left alone.
  auto listed = ListPorts(*profile);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], (PortView{"Web 2", 8080, 6, 1, 2, true, false, "LocalSubnet"}));
  // The new scope moves 8080/TCP out of the rule for any address, which keeps 9000, and into one
  // rule for each address family.
  EXPECT_EQ(PortRules("open ports"),
            (Lines{"tcp any 9000", "tcp ip 8080", "tcp ip6 8080", "udp ip 8080", "udp ip6 8080"}));

  ports->Remove("9000", kTcp);
  EXPECT_EQ(ListPorts(*profile).size(), 3u);
  EXPECT_EQ(PortRules("open ports"),
            (Lines{"tcp ip 8080", "tcp ip6 8080", "udp ip 8080", "udp ip6 8080"}));
  // Removing what is no longer there is reported as not found and names the port and protocol. A
  // text that is not a number, or a port object whose number was never set, is an invalid argument
  // instead.
  ExpectFailure([&] { ports->Remove("9000", kTcp); }, error::kNotFound, "9000/TCP");
  ExpectFailure([&] { ports->Remove("8080x", kTcp); }, error::kInvalidArgument, "8080x");
  ExpectFailure([&] { ports->Add(*factory_->CreateOpenPort()); }, error::kInvalidArgument,
                "port number");

  // An enumerated entry writes through to the store and the table.
  auto e = ports->Enumerate();
  while (auto p = e->Next()) {
    if (p->Protocol() == kUdp) {
      // The port number is part of the key, so SetPort changes the very key under which the entry
      // is held. SetScope comes after it on purpose: it succeeds only if the object has followed
      // its entry from 8080 to 8081.
      p->SetName("renamed");
      p->SetPort("8081");
      p->SetScope(0);
    }
  }
  listed = ListPorts(*profile);
  EXPECT_EQ(listed[1], (PortView{"renamed", 8081, 17, 0, 2, true, false, "*"}));
  // With scope 0 the renamed port needs only the "any" rule, so both UDP rules for the subnet are
  // gone and a single one has taken their place.
  EXPECT_EQ(PortRules("open ports"), (Lines{"udp any 8081", "tcp ip 8080", "tcp ip6 8080"}));
}

TEST_F(FirewallLab, ProgramsAreAddedListedReplacedAndRemoved) {
  auto profile = Profile();
  auto apps = profile->AuthorizedApplications();
  apps->Add(*NewApp("Game", "/opt/game/bin/server", 1));
  apps->Add(*NewApp("Tool", "/usr/local/bin/tool", 0, /*enabled=*/false));
  EXPECT_EQ(ListApps(*profile), (std::vector<AppView>{
                                    {"Game", "/opt/game/bin/server", 1, 2, true, "LocalSubnet"},
                                    {"Tool", "/usr/local/bin/tool", 0, 2, false, "*"},
                                }));
  // The same program under another spelling of its path is the same entry.
  apps->Add(*NewApp("Game 2", "/opt/game/bin/../bin/server", 0));
  // "/opt/game/bin/../bin/server" and "/opt/game/bin/server" lead to the same file, so the second
  // Add replaces the first entry. The list still has two entries, and the path is shown as it was
  // last given, not in its shortened form.
  auto listed = ListApps(*profile);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (AppView{"Game 2", "/opt/game/bin/../bin/server", 0, 2, true, "*"}));

  // The entry now carries the longer spelling and is removed by the shorter one, so removing
  // compares paths in the same way as adding does. The second attempt fails because no entry is
  // left under either spelling.
  apps->Remove("/opt/game/bin/server");
  EXPECT_EQ(ListApps(*profile).size(), 1u);
  ExpectFailure([&] { apps->Remove("/opt/game/bin/server"); }, error::kNotFound,
                "/opt/game/bin/server");
  ExpectFailure([&] { apps->Add(*factory_->CreateApplication()); }, error::kInvalidArgument,
                "no program path");
  EXPECT_EQ(PortRules("authorized programs"), Lines{}) << "no program of theirs listens";
}

TEST_F(FirewallLab, HostileTextsAreStoredIntactAndNeverReachTheRuleset) {
  const std::vector<std::string> hostile = {
      "quote \" inside",
      "semi; flush ruleset; add table inet evil",
      "brace } accept { accept",
      "line one\nline two\r\nline three",
      "\"; delete table inet portwright; \"",
      "  leading and trailing  ",
      "<tag attr='x'>&amp;</tag>",
      "tab\there \x01 control",
      std::string(300, 'x'),
  };
  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  auto ports = profile->GloballyOpenPorts();
  auto apps = profile->AuthorizedApplications();
  // This entry fixes the rules for the whole test. Every text below becomes the name of the same
  // 7000/TCP with the same scope, so nothing that belongs in the table changes.
  ports->Add(*NewPort("plain", "7000", kTcp, 1));
  apps->Add(*NewApp("plain", "/opt/plain", 0));
  // The table as it is before any of the texts is stored. Names and program paths are not part of
  // the rules, so the fingerprint must stay exactly this one; the check for empty rules out
  // comparing one missing table with another.
  const std::string before = TableFingerprint();
  ASSERT_FALSE(before.empty());

  for (const auto& text : hostile) {
    SCOPED_TRACE(testing::Message() << "text: " << text);
    ports->Add(*NewPort(text, "7000", kTcp, 1));
    // The text is used in the path as well as in the name. The path is the key of a program, so
    // each round adds a second entry beside "/opt/plain", found at index 1, and has to remove it
    // again for the count of 2 to hold in the next round.
    apps->Add(*NewApp(text, "/opt/" + text, 0));
    EXPECT_EQ(TableFingerprint(), before);
    // A backend of its own reads the texts back from the file, so quotes, line breaks, control
    // characters and markup must survive both writing and reading. The profile in use could answer
    // from memory.
    auto fresh = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
    const auto listed_ports = ListPorts(*fresh);
    ASSERT_EQ(listed_ports.size(), 1u);
    EXPECT_EQ(listed_ports[0].name, text);
    const auto listed_apps = ListApps(*fresh);
    ASSERT_EQ(listed_apps.size(), 2u);
    EXPECT_EQ(listed_apps[1].name, text);
    EXPECT_EQ(listed_apps[1].path, "/opt/" + text);
    apps->Remove("/opt/" + text);
  }
  const std::string ruleset = ReadFile(store_.parent_path() / "ruleset.nft");
  for (const char* fragment : {"evil", "flush", "tag", "line"}) {
    EXPECT_EQ(ruleset.find(fragment), std::string::npos) << fragment;
  }
}

// Applies through the kernel and keeps what it sent, with a way to spoil batches or to act
// after one.
class ScriptedApplier final : public fw::RulesetApplier {
 public:
  // The batch is recorded as it was given, before anything is added to it and before the kernel
  // sees it, so `batches` counts refused attempts too. If the kernel refuses, real_->Apply throws
  // and `after_next` stays set for a later batch.
  void Apply(const std::string& batch) override {
    std::string sent = batch;
    batches.push_back(batch);
    // A batch that is refused for one of its ports does not use up `spoil`, so the two ways of
    // refusing can be combined without one disturbing the count of the other.
    const bool refused = AddsARefusedPort(batch);
    if (refused || spoil > 0) {
      if (!refused) --spoil;
      // The kernel refuses the last command, so the whole transaction must go.
      const auto end = sent.rfind("\n]}");
      // The batch is JSON that ends in "\n]}", and the extra command goes in front of that closing
      // bracket with a comma before it. Deleting a table that does not exist fails with "No such
      // file or directory", the text that the tests look for, and since nftables applies a batch
      // as one transaction, the commands before it are undone as well.
      sent.insert(end, ",\n{\"delete\":{\"table\":{\"family\":\"inet\",\"name\":\"pw_absent\"}}}");
    }
    real_->Apply(sent);
    if (after_next) {
      // The action is taken out and the member cleared before it runs. Batches that come later,
      // such as the one that puts the kernel back, then do not set it off a second time; the
      // explicit nullptr is needed because a moved-from std::function need not be empty.
      auto after = std::move(after_next);
      after_next = nullptr;
      after();
    }
  }
  int spoil = 0;  // how many of the next batches the kernel refuses
  // Ports that the kernel refuses to take into any of our port sets, in whatever batch.
  std::set<int> refused_ports;
  // Runs once, after the next batch that the kernel accepts and before Apply returns. That is the
  // moment between the change of the kernel and whatever the backend does next, such as writing
  // its files.
  std::function<void()> after_next;
  std::vector<std::string> batches;

 private:
  // Whether a command of the batch adds one of `refused_ports` to a set:
  // {"add":{"element":{..."elem":[7000,7001]}}}.
  bool AddsARefusedPort(const std::string& batch) const {
    const std::string add = R"("add":{"element":{)";
    // Visits each command that adds elements to a set. Starting the next search at `at` + 1 moves
    // past the command just examined, and the loop ends when the text is not found again.
    for (auto at = batch.find(add); at != std::string::npos; at = batch.find(add, at + 1)) {
      // The first closing brace after the opening text ends the element object. An "elem" found
      // beyond it belongs to a later command and must not be counted for this one.
      const auto close = batch.find('}', at + add.size());
      const auto elem = batch.find(R"("elem":[)", at);
      if (elem == std::string::npos || elem > close) continue;
      // The searched text "elem":[ is 8 characters long with its quotes, so this is the first
      // character of the list. For "elem":[7000,7001] the piece up to the closing bracket is
      // "7000,7001", which the loop below splits at the comma into the two ports.
      const auto first = elem + 8;
      if (batch.compare(first, 1, "{") == 0) continue;  // the fingerprint's concatenation
      std::istringstream ports(batch.substr(first, batch.find(']', first) - first));
      for (std::string port; std::getline(ports, port, ',');) {
        // Only one to five digits are taken for a port, so std::stoi can neither fail on other
        // text nor overflow. Anything else in the list is passed over.
        if (!port.empty() && port.size() <= 5 &&
            port.find_first_not_of("0123456789") == std::string::npos &&
            refused_ports.count(std::stoi(port)))
          return true;
      }
    }
    return false;
  }

  std::shared_ptr<fw::RulesetApplier> real_ = fw::CreateNftablesApplier();
};

// Tells a batch that replaces the table from one that only changes the elements of its sets:
// replacing begins by deleting the table. The match is on the exact JSON text, so it depends on
// how the backend orders and spaces the command.
bool ReplacesTheTable(const std::string& batch) {
  return batch.find(R"({"delete":{"table":{"family":"inet","name":"portwright"}}})") !=
         std::string::npos;
}

TEST_F(FirewallLab, StoreAndTableAgreeAfterAFailedApply) {
  auto applier = std::make_shared<ScriptedApplier>();
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{store_, applier});
  auto profile = factory->CreateManager()->LocalPolicy()->CurrentProfile();
  profile->SetFirewallEnabled(true);
  auto port = factory->CreateOpenPort();
  port->SetPort("7000");
  profile->GloballyOpenPorts()->Add(*port);
  // These three copies, of the kernel's table, the store and the boot file, are the last agreed
  // state. Each failure below must lead back to it.
  const std::string table = TableFingerprint();
  const std::string store = ReadFile(store_);
  const std::string ruleset = ReadFile(store_.parent_path() / "ruleset.nft");

  // The kernel refuses the update of the port set and then the whole table.
  applier->spoil = 2;
  // Cleared so that index 0 and index 1 below are the two attempts of the next change: first the
  // small update of the port set, then the whole table.
  applier->batches.clear();
  port->SetPort("7001");
  // Both attempts are refused, so the change itself fails, and its error carries the kernel's own
  // message. Afterwards the table, the store and the list seen by the caller are all the earlier
  // ones; 7001 is in none of them.
  ExpectFailure([&] { profile->GloballyOpenPorts()->Add(*port); }, error::kUnspecified,
                "No such file or directory");
  ASSERT_EQ(applier->batches.size(), 2u);
  EXPECT_FALSE(ReplacesTheTable(applier->batches[0]));
  EXPECT_TRUE(ReplacesTheTable(applier->batches[1]));
  EXPECT_EQ(TableFingerprint(), table);
  EXPECT_EQ(ReadFile(store_), store);
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 7000"});
  EXPECT_EQ(ListPorts(*profile).size(), 1u);

  // The kernel refuses the update alone: the table is replaced and the change goes through.
  applier->spoil = 1;
  port->SetPort("7002");
  // With one refusal only, the update of the set fails and the replacement of the whole table is
  // accepted. The caller sees no failure, and the boot file describes the same table as the kernel
  // holds.
  profile->GloballyOpenPorts()->Add(*port);
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 7000,7002"});
  EXPECT_EQ(FingerprintOfRulesetFile(store_.parent_path() / "ruleset.nft"), TableFingerprint());
  // Takes 7002 out again to return to the first state, which the last part compares with. This is
  // why the check after it is an ASSERT.
  profile->GloballyOpenPorts()->Remove("7002", kTcp);
  ASSERT_EQ(TableFingerprint(), table);

  // The kernel takes it but the store cannot be written: the kernel is put back.
  const auto ruleset_path = store_.parent_path() / "ruleset.nft";
  applier->after_next = [&] {
    // The boot file is replaced by a folder that is not empty, so a file can neither be opened nor
    // moved there. Taking away write permission would not do, because root is not held back by
    // permission bits.
    std::filesystem::remove(ruleset_path);
    std::filesystem::create_directories(ruleset_path / "blocker");
  };
  try {
    profile->GloballyOpenPorts()->Add(*port);
    ADD_FAILURE() << "the write into a directory succeeded";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.description().find("left as it was"), std::string::npos)
        << failure.description();
  }
  EXPECT_EQ(TableFingerprint(), table);
  EXPECT_EQ(ReadFile(store_), store);
  std::filesystem::remove_all(ruleset_path);
  // The value is the same as before, but setting it is still a change that applies the policy and
  // writes the files. With the folder gone, the boot file comes back with its earlier content.
  profile->SetFirewallEnabled(true);
  EXPECT_EQ(ReadFile(ruleset_path), ruleset) << "the next change writes the boot file again";
}

// Within one operation call (a manager held), the first change is committed at once and the
// rest at the end of the call, with this interval and none of them at once.
constexpr auto kNoCommitsBetween = std::chrono::hours(1);
constexpr auto kNoneAtOnce = std::chrono::milliseconds(0);
// A call whose changes are each committed at once, however long its commits take.
constexpr auto kAllAtOnce = std::chrono::hours(1);
// A kernel that refuses every batch from now on.
constexpr int kRefuseEverything = 1000000;

TEST_F(FirewallLab, EachChangeOfACallStandsOnItsOwnAndAllAreCommittedTogether) {
  auto applier = std::make_shared<ScriptedApplier>();
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{.store_path = store_,
                                                          .applier = applier,
                                                          .commit_interval = kNoCommitsBetween,
                                                          .commit_at_once = kNoneAtOnce});
  // The call lasts as long as this manager is held. What is changed through it from here on is
  // collected, apart from the first change.
  auto manager = factory->CreateManager();
  auto profile = manager->LocalPolicy()->CurrentProfile();
  profile->SetFirewallEnabled(true);
  EXPECT_EQ(ChainPolicy(), "drop") << "the first change of a call is committed at once";
  ASSERT_EQ(applier->batches.size(), 1u);
  const std::string store = ReadFile(store_);
  const std::string table = TableFingerprint();

  // Good and bad lines mixed: each bad one fails on its own and changes nothing.
  auto ports = profile->GloballyOpenPorts();
  auto apps = profile->AuthorizedApplications();
  ports->Add(*NewPort("a", "7000", kTcp, 0));
  // This fails at once although nothing is being committed: whether an entry exists is checked
  // against the collected changes when the call is made, so each bad line gets its own error.
  ExpectFailure([&] { ports->Remove("7999", kTcp); }, error::kNotFound, "7999/TCP");
  ports->Add(*NewPort("b", "7001", kTcp, 0));
  ExpectFailure([&] { ports->Add(*factory->CreateOpenPort()); }, error::kInvalidArgument,
                "port number");
  ports->Add(*NewPort("c", "7002", kUdp, 1));
  ExpectFailure([&] { apps->Add(*factory->CreateApplication()); }, error::kInvalidArgument,
                "no program path");
  apps->Add(*NewApp("game", "/opt/game/server", 0));
  ports->Remove("7001", kTcp);
  // The removal just before has not been committed yet, but this call already sees it, so the
  // second one finds nothing.
  ExpectFailure([&] { ports->Remove("7001", kTcp); }, error::kNotFound, "7001/TCP");
  ports->Add(*NewPort("a again", "7000", kTcp, 0));  // replaces "a" where it stands
  auto e = ports->Enumerate();
  while (auto p = e->Next()) {
    if (p->Port() == 7002) p->SetName("c renamed");
  }

  // The call sees its own changes; the kernel, the store and other readers do not yet, and a
  // reader is not held up by the lock that the call holds.
  const std::vector<PortView> expected = {
      {"a again", 7000, 6, 0, 2, true, false, "*"},
      {"c renamed", 7002, 17, 1, 2, true, false, "LocalSubnet"}};
  // Expected by hand: 7000 was replaced and keeps its first place, 7001 was added and removed
  // again, and 7002 carries the new name. The port that was never there and the empty port object
  // left no trace.
  EXPECT_EQ(ListPorts(*profile), expected);
  EXPECT_EQ(ListApps(*profile).size(), 1u);
  EXPECT_EQ(ReadFile(store_), store);
  EXPECT_EQ(TableFingerprint(), table);
  EXPECT_EQ(applier->batches.size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  // Reads the store as last committed, hence no ports. The limit of ten seconds is wide; it only
  // has to tell a reader that does not wait from one that waits for a lock which this test
  // releases only further down.
  auto reader = OpenLinuxFirewallReadOnly(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_EQ(ListPorts(*reader).size(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // Every object obtained through the manager is dropped, the enumerator included, so that the
  // call is over by the time the batches are counted.
  profile.reset();
  ports.reset();
  apps.reset();
  e.reset();
  manager.reset();
  EXPECT_EQ(applier->batches.size(), 2u) << "one more transaction at the end of the call";
  // The reader was opened before the commit and still shows its result, so it reads the store
  // again for each query instead of keeping the state it first saw.
  EXPECT_EQ(ListPorts(*reader), expected);
  EXPECT_EQ(ListApps(*reader).size(), 1u);
  EXPECT_EQ(PortRules("open ports"), (Lines{"tcp any 7000", "udp ip 7002", "udp ip6 7002"}));
  EXPECT_EQ(FingerprintOfRulesetFile(store_.parent_path() / "ruleset.nft"), TableFingerprint());
  // The lock is free again.
  auto other = CreateLinuxFirewall(store_);
  // A separate backend makes a change, which needs the store's lock. It could not go through if
  // the ended call still held it.
  other->CreateManager()->LocalPolicy()->CurrentProfile()->GloballyOpenPorts()->Remove("7000",
                                                                                       kTcp);
  EXPECT_EQ(PortRules("open ports"), (Lines{"udp ip 7002", "udp ip6 7002"}));
}

// A short call commits each change at once, so a change that the kernel refuses fails by
// itself and none reported done is taken back at the end.
TEST_F(FirewallLab, InAShortCallARefusedChangeFailsOnItsOwn) {
  auto applier = std::make_shared<ScriptedApplier>();
  RecordedNotices notices;
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{.store_path = store_,
                                                          .applier = applier,
                                                          .notices = &notices,
                                                          .commit_interval = kNoCommitsBetween,
                                                          .commit_at_once = kAllAtOnce});
  auto manager = factory->CreateManager();
  auto profile = manager->LocalPolicy()->CurrentProfile();
  auto ports = profile->GloballyOpenPorts();
  profile->SetFirewallEnabled(true);
  ports->Add(*NewPort("a", "7000", kTcp, 0));
  ports->Add(*NewPort("b", "7001", kTcp, 0));
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 7000,7001"});
  // Two refusals are needed to make one change fail: the first meets the update of the set, the
  // second the replacement of the whole table that is tried after it.
  applier->spoil = 2;
  try {
    ports->Add(*NewPort("c", "7002", kTcp, 0));
    ADD_FAILURE() << "a change the kernel refused succeeded";
  } catch (const Failure& failure) {
    // The two ports before this one are already committed, so the failure has no waiting changes
    // to take back and must not speak of any.
    EXPECT_EQ(failure.description().find("taken back"), std::string::npos) << failure.description();
  }
  applier->spoil = 0;
  ports->Add(*NewPort("d", "7003", kTcp, 0));
  ports.reset();
  profile.reset();
  manager.reset();
  for (const auto& line : notices.lines) {
    EXPECT_EQ(line.find("taken back"), std::string::npos) << line;
  }
  // 7002 alone is missing. The changes before the refused one and the change after it all stand,
  // in the kernel as in the store.
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 7000,7001,7003"});
  auto fresh = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_EQ(ListPorts(*fresh).size(), 3u);
}

TEST_F(FirewallLab, AFailedCommitAtTheEndOfACallIsToldAndLeavesTheLastCommit) {
  auto applier = std::make_shared<ScriptedApplier>();
  RecordedNotices notices;
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{.store_path = store_,
                                                          .applier = applier,
                                                          .notices = &notices,
                                                          .commit_interval = kNoCommitsBetween,
                                                          .commit_at_once = kNoneAtOnce});
  auto manager = factory->CreateManager();
  auto profile = manager->LocalPolicy()->CurrentProfile();
  profile->SetFirewallEnabled(true);
  const std::string store = ReadFile(store_);
  const std::string table = TableFingerprint();
  profile->GloballyOpenPorts()->Add(*NewPort("a", "7000", kTcp, 0));
  profile->GloballyOpenPorts()->Add(*NewPort("b", "7001", kTcp, 0));
  // Not one line is to blame: the kernel takes nothing, not even the table it holds.
  applier->spoil = kRefuseEverything;
  profile.reset();
  // The commit happens as the manager goes away, when there is no call left that could receive an
  // exception. That is why the failure is expected in the notices and not as a Failure.
  manager.reset();
  applier->spoil = 0;

  // One line covers both changes. The kernel refuses even the table that it already holds, so the
  // fault cannot be laid on either port, and they are taken back together as "the last 2 changes".
  ASSERT_EQ(notices.lines.size(), 1u) << ::testing::PrintToString(notices.lines);
  const std::string& told = notices.lines[0];
  EXPECT_NE(told.find("could not be applied and were taken back"), std::string::npos) << told;
  EXPECT_NE(told.find("applying the last 2 changes"), std::string::npos) << told;
  EXPECT_NE(told.find("No such file or directory"), std::string::npos) << told;
  EXPECT_EQ(ReadFile(store_), store) << "the store holds the last commit";
  EXPECT_EQ(TableFingerprint(), table);
  EXPECT_EQ(FingerprintOfRulesetFile(store_.parent_path() / "ruleset.nft"), table);

  // The next call starts from the last commit.
  auto next = factory->CreateManager()->LocalPolicy()->CurrentProfile();
  // The two ports are gone for later calls too, while the enabling, which was committed at once as
  // the first change, is still in force.
  EXPECT_EQ(ListPorts(*next).size(), 0u);
  EXPECT_TRUE(next->FirewallEnabled());
}

TEST_F(FirewallLab, AFailedCommitWithinACallFailsItsChangeAndNamesThoseTakenBack) {
  auto applier = std::make_shared<ScriptedApplier>();
  constexpr auto kInterval = std::chrono::seconds(2);
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{.store_path = store_,
                                                          .applier = applier,
                                                          .commit_interval = kInterval,
                                                          .commit_at_once = kNoneAtOnce});
  auto manager = factory->CreateManager();
  auto profile = manager->LocalPolicy()->CurrentProfile();
  auto ports = profile->GloballyOpenPorts();
  profile->SetFirewallEnabled(true);
  // Taken after the first commit has returned, so it lies no earlier than the end of the interval.
  // The sleep below adds 50 ms, so that the next change is certain to find the interval over.
  const auto next_commit_due = std::chrono::steady_clock::now() + kInterval;
  const std::string store = ReadFile(store_);
  const std::string table = TableFingerprint();
  ports->Add(*NewPort("a", "7000", kTcp, 0));
  ports->Add(*NewPort("b", "7001", kTcp, 0));
  ASSERT_EQ(applier->batches.size(), 1u) << "nothing committed within the interval";

  // The next change comes once the interval has passed, and its commit fails: the kernel
  // takes nothing, not even the table it holds, so no line alone is to blame.
  std::this_thread::sleep_until(next_commit_due + std::chrono::milliseconds(50));
  applier->spoil = kRefuseEverything;
  // The commit is made inside this Add, so the failure goes to its caller. "a" and "b" had been
  // reported done without being applied, and so the message has to say that these 2 changes are
  // lost as well.
  ExpectFailure([&] { ports->Add(*NewPort("c", "7002", kTcp, 0)); }, error::kUnspecified,
                "the 2 changes before it, not yet applied, were taken back with it");
  applier->spoil = 0;
  // The open call itself is back at the last commit: "a", "b" and "c" have gone from its own list,
  // not only from the store and the kernel.
  EXPECT_EQ(ListPorts(*profile).size(), 0u);
  EXPECT_EQ(ReadFile(store_), store);
  EXPECT_EQ(TableFingerprint(), table);

  // The call goes on from the last commit.
  ports->Add(*NewPort("d", "7003", kTcp, 0));
  ports.reset();
  profile.reset();
  manager.reset();
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 7003"});
  auto fresh = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_EQ(ListPorts(*fresh), (std::vector<PortView>{{"d", 7003, 6, 0, 2, true, false, "*"}}));
}

// Changes committed together of which the kernel refuses some: exactly those are taken back,
// whatever the timing; the others stand, none reported done is taken back for another's sake.
TEST_F(FirewallLab, ChangesCommittedTogetherThatTheKernelRefusesAreTakenBackAlone) {
  struct Case {
    const char* name;
    std::vector<int> ports;  // added in this order, TCP
    std::set<int> refused;   // by the kernel
    // When the commit comes in the middle of a call, the change that sets it off can still report
    // its refusal to its caller. Earlier ones were already reported done and can be told only
    // through a notice.
    bool last_fails;         // the change the commit comes in (mid-call only)
  };
  const Case cases[] = {
      {"one in the middle", {7000, 7001, 7002, 7003}, {7001}, false},
      {"the first and the last", {7000, 7001, 7002, 7003, 7004}, {7000, 7004}, true},
      {"two apart", {7000, 7001, 7002, 7003, 7004, 7005, 7006, 7007}, {7002, 7006}, false},
      {"all of them", {7000, 7001, 7002}, {7000, 7001, 7002}, true},
  };
  for (const bool at_end : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (at_end ? ", at the end of the call" : ", mid-call"));
      // Every round starts without a table and without a store. The result is not checked, because
      // there may be no table to delete.
      Sh("nft delete table inet portwright");
      std::filesystem::remove_all(store_.parent_path());
      auto applier = std::make_shared<ScriptedApplier>();
      RecordedNotices notices;
      constexpr auto kInterval = std::chrono::seconds(2);
      auto factory = CreateLinuxFirewall(
          LinuxFirewallOptions{.store_path = store_,
                               .applier = applier,
                               .notices = &notices,
                               .commit_interval = at_end ? kNoCommitsBetween : kInterval,
                               .commit_at_once = kNoneAtOnce});
      auto manager = factory->CreateManager();
      auto profile = manager->LocalPolicy()->CurrentProfile();
      auto ports = profile->GloballyOpenPorts();
      profile->SetFirewallEnabled(true);  // committed at once
      const auto next_commit_due = std::chrono::steady_clock::now() + kInterval;
      applier->refused_ports = c.refused;
      std::optional<std::string> last_failure;
      for (std::size_t i = 0; i < c.ports.size(); ++i) {
        const std::string port = std::to_string(c.ports[i]);
        // Only the last Add waits for the interval to pass, so it commits all the ports of the
        // case at once. The earlier ones are merely collected and cannot fail yet.
        if (!at_end && i + 1 == c.ports.size()) {
          std::this_thread::sleep_until(next_commit_due + std::chrono::milliseconds(50));
        }
        try {
          ports->Add(*NewPort("p" + port, port, kTcp, 0));
        } catch (const Failure& failure) {
          last_failure = failure.description();
          EXPECT_EQ(i + 1, c.ports.size()) << "only the change a commit comes in can fail";
        }
      }
      if (!at_end) {
        // Mid-call, the last Add must fail exactly when its own port is refused. If only earlier
        // ports are refused, it succeeds although some of the changes committed with it are taken
        // back.
        EXPECT_EQ(last_failure.has_value(), c.last_fails) << last_failure.value_or("");
        if (last_failure) {
          // These words belong to the message for a commit that is lost as a whole. Here the
          // search has found the ports to blame, so the last change fails for its own port and
          // names it.
          EXPECT_EQ(last_failure->find("taken back with it"), std::string::npos) << *last_failure;
          EXPECT_NE(last_failure->find(std::to_string(c.ports.back()) + "/TCP"), std::string::npos)
              << *last_failure;
        }
      }
      ports.reset();
      profile.reset();
      manager.reset();

      // Each refused change that was reported done is told on its own, by name.
      std::set<int> told;
      for (const auto& line : notices.lines) {
        EXPECT_EQ(line.find("could not be applied and were taken back"), std::string::npos) << line;
        for (int port : c.ports) {
          if (line.find("adding the open port " + std::to_string(port) + "/TCP") !=
              std::string::npos) {
            // insert reports false for a port that is already in the set, so a refused change that
            // is told twice fails the test too.
            EXPECT_TRUE(told.insert(port).second) << line;
            EXPECT_NE(line.find("reported done, was taken back"), std::string::npos) << line;
          }
        }
      }
      std::set<int> expected_told = c.refused;
      // The last port's refusal was thrown to its caller and is not told again. For the case that
      // refuses 7000 and 7004, the notices name both at the end of a call, but only 7000 mid-call.
      if (!at_end && c.last_fails) expected_told.erase(c.ports.back());
      EXPECT_EQ(told, expected_told) << ::testing::PrintToString(notices.lines);

      // Builds the list of ports that must remain, in the form PortRules gives. For "one in the
      // middle" that is "7000,7002,7003". The cases list their ports in ascending order, so the
      // text needs no sorting.
      std::string open;
      for (int port : c.ports) {
        if (c.refused.count(port)) continue;
        open += (open.empty() ? "" : ",") + std::to_string(port);
      }
      EXPECT_EQ(PortRules("open ports"), open.empty() ? Lines{} : Lines{"tcp any " + open});
      auto fresh = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
      // The store must have lost the refused ports and no others: the case "two apart" keeps 8 - 2
      // = 6 of them.
      EXPECT_EQ(ListPorts(*fresh).size(), c.ports.size() - c.refused.size());
      EXPECT_EQ(FingerprintOfRulesetFile(store_.parent_path() / "ruleset.nft"), TableFingerprint());
    }
  }
}

// A change that stands on a refused one (here: renaming a port whose adding was refused) goes
// with it, and is told.
TEST_F(FirewallLab, AChangeThatStandsOnARefusedOneIsTakenBackWithIt) {
  auto applier = std::make_shared<ScriptedApplier>();
  RecordedNotices notices;
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{.store_path = store_,
                                                          .applier = applier,
                                                          .notices = &notices,
                                                          .commit_interval = kNoCommitsBetween,
                                                          .commit_at_once = kNoneAtOnce});
  {
    auto manager = factory->CreateManager();
    auto profile = manager->LocalPolicy()->CurrentProfile();
    profile->SetFirewallEnabled(true);
    // Set after the firewall was enabled, so that the first commit goes through and the refusal
    // meets only the two ports collected after it.
    applier->refused_ports = {7001};
    profile->GloballyOpenPorts()->Add(*NewPort("a", "7000", kTcp, 0));
    profile->GloballyOpenPorts()->Add(*NewPort("b", "7001", kTcp, 0));
    auto e = profile->GloballyOpenPorts()->Enumerate();
    while (auto p = e->Next()) {
      // A name does not appear in the rules, so the kernel has no reason to refuse this change. It
      // falls only because the entry that it renames does not exist without the refused Add.
      if (p->Port() == 7001) p->SetName("b renamed");
    }
  }
  // The notices come in the order of the changes and give different reasons: the Add was refused
  // by the kernel, and the renaming no longer applies to anything. "a" is not mentioned, because
  // it stands.
  ASSERT_EQ(notices.lines.size(), 2u) << ::testing::PrintToString(notices.lines);
  EXPECT_NE(notices.lines[0].find("adding the open port 7001/TCP"), std::string::npos);
  EXPECT_NE(notices.lines[0].find("refused"), std::string::npos) << notices.lines[0];
  EXPECT_NE(notices.lines[1].find("renaming the open port 7001/TCP"), std::string::npos);
  EXPECT_NE(notices.lines[1].find("no longer applies"), std::string::npos) << notices.lines[1];
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 7000"});
  auto fresh = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_EQ(ListPorts(*fresh), (std::vector<PortView>{{"a", 7000, 6, 0, 2, true, false, "*"}}));
}

TEST_F(FirewallLab, PortChangesUpdateTheTableToWhatReplacingItWouldMake) {
  auto applier = std::make_shared<ScriptedApplier>();
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{store_, applier});
  auto profile = factory->CreateManager()->LocalPolicy()->CurrentProfile();
  profile->SetFirewallEnabled(true);
  auto ports = profile->GloballyOpenPorts();
  for (int port = 7000; port < 7010; ++port) {
    ports->Add(*NewPort("tcp " + std::to_string(port), std::to_string(port), kTcp, 0));
    // The UDP ports run from 7100 to 7109, although their names use the number of the loop. They
    // have scope 1, so they fill the sets for the subnet while the TCP ports fill the one for any
    // address.
    ports->Add(*NewPort("udp " + std::to_string(port), std::to_string(port + 100), kUdp, 1));
  }
  ports->Remove("7003", kTcp);
  ports->Remove("7105", kUdp);
  ports->Add(*NewPort("moved to the subnet", "7004", kTcp, 1));
  auto e = ports->Enumerate();
  // 7006 stays in the store but leaves its set, and 7107 becomes 7200. With the removals and the
  // move above, TCP keeps 7000 to 7009 without 7003, 7004 and 7006, and UDP keeps 7100 to 7109
  // without 7105 and 7107 but with 7200.
  while (auto p = e->Next()) {
    if (p->Port() == 7006) p->SetEnabled(false);
    if (p->Port() == 7107) p->SetPort("7200");
  }
  std::size_t replaced = 0;
  // Counts the batches that rebuilt the table. The four are the enabling, the first TCP port for
  // any address, the first UDP port for the subnet, and 7004 moving to the subnet, the first TCP
  // port there. All the other changes only add or remove elements.
  for (const auto& batch : applier->batches) replaced += ReplacesTheTable(batch) ? 1 : 0;
  // The first port of each set and the first port with scope 1 and protocol TCP make sets.
  EXPECT_EQ(replaced, 4u) << "of " << applier->batches.size() << " batches";

  EXPECT_EQ(PortRules("open ports"),
            (Lines{"tcp any 7000,7001,7002,7005,7007,7008,7009", "tcp ip 7004", "tcp ip6 7004",
                   "udp ip 7100,7101,7102,7103,7104,7106,7108,7109,7200",
                   "udp ip6 7100,7101,7102,7103,7104,7106,7108,7109,7200"}));
  const std::string table = TableFingerprint();
  // The boot file is written whole, while the kernel's table was reached step by step. Equal
  // fingerprints show that the small updates add up to the same table.
  EXPECT_EQ(FingerprintOfRulesetFile(store_.parent_path() / "ruleset.nft"), table);
  // A new manager replaces the table whole from the store: nothing changes.
  CreateLinuxFirewall(store_)->CreateManager();
  EXPECT_EQ(TableFingerprint(), table);
}

TEST_F(FirewallLab, AnUpdateTakesEffectOnlyOnTheTableTheStoreDescribes) {
  auto profile = Profile();
  auto ports = profile->GloballyOpenPorts();
  ports->Add(*NewPort("a", "8080", kTcp, 0));
  ports->Add(*NewPort("b", "8081", kTcp, 0));
  const auto older = folder_.path() / "older.nft";
  // A copy of the boot file taken with 8080 and 8081 open and before 8082 is added. Loading it
  // later puts the kernel one change behind the store.
  std::filesystem::copy_file(store_.parent_path() / "ruleset.nft", older);
  ports->Add(*NewPort("c", "8082", kTcp, 0));

  // The kernel holds an older table than the store says, as if restored from an old file.
  ASSERT_EQ(Sh("nft -j -f " + older.string()).status, 0);
  ASSERT_EQ(PortRules("open ports"), Lines{"tcp any 8080,8081"});
  // Taking 8080 out of the set that the kernel really holds would leave 8081 alone. The expected
  // 8082 can only come from the store, so the backend must notice the stale table and send it
  // whole.
  ports->Remove("8080", kTcp);
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 8081,8082"});

  // Someone deleted the table.
  ASSERT_EQ(Sh("nft delete table inet portwright").status, 0);
  // With the table gone there is no set to update. Adding one port must bring back all three and
  // the chain with its policy, which is accept because this test never enables the firewall.
  ports->Add(*NewPort("d", "8083", kTcp, 0));
  EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 8081,8082,8083"});
  EXPECT_EQ(ChainPolicy(), "accept");
}

TEST_F(FirewallLab, ChangesWithoutPrivilegeAreRefusedAndChangeNothing) {
  auto profile = Profile();
  profile->GloballyOpenPorts()->Add(*NewPort("web", "8080", kTcp, 0));
  const std::string table = TableFingerprint();
  const std::string store = ReadFile(store_);
  // Queries by an ordinary user still work, so the folder must be readable to them.
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));

  const int unprivileged = InChild([&] {
    // The order matters: once the user ID has changed, the process may no longer change its
    // groups. Real, effective and saved IDs are all set, so that root's rights cannot be taken
    // back.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 10;
    }
    auto child_factory = CreateLinuxFirewall(store_);
    auto child = child_factory->CreateManager()->LocalPolicy()->CurrentProfile();
    // Reading must still work for this user. The codes 11 to 14 name the step that failed, since
    // an EXPECT in the child would not be counted in the parent's result.
    if (child->FirewallEnabled() || ListPorts(*child).size() != 1) return 11;
    auto port = child_factory->CreateOpenPort();
    port->SetPort("9999");
    if (!DeniedAccess([&] { child->SetFirewallEnabled(true); })) return 12;
    if (!DeniedAccess([&] { child->GloballyOpenPorts()->Add(*port); })) return 13;
    if (!DeniedAccess([&] { child->GloballyOpenPorts()->Remove("8080", kTcp); })) return 14;
    return 0;
  });
  EXPECT_EQ(unprivileged, 0);

  const int read_only = InChild([&] {
    // This child stays root. It gets a mount namespace of its own and makes all mounts private, so
    // that the read-only mount below is not seen outside the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return 20;
    }
    const auto folder = store_.parent_path();
    // The folder is first bound onto itself, because only something that is a mount can be
    // remounted read-only. Root passes permission bits but not a read-only mount, and this too
    // must come out as access denied.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return 21;
    }
    auto child = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
    if (!DeniedAccess([&] { child->SetFirewallEnabled(true); })) return 22;
    return 0;
  });
  EXPECT_EQ(read_only, 0);

  // Checked in the parent after both children have ended: their refused changes must have left
  // neither a half-applied table nor a rewritten store.
  EXPECT_EQ(TableFingerprint(), table);
  EXPECT_EQ(ReadFile(store_), store);
}

TEST_F(FirewallLab, OpenedToBeReadItLocksAppliesAndWritesNothing) {
  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  profile->GloballyOpenPorts()->Add(*NewPort("web", "8080", kTcp, 0));
  const auto ruleset = store_.parent_path() / "ruleset.nft";
  const auto lock = std::filesystem::path(store_.string() + ".lock");
  // The boot file and the lock file are removed so that their absence can be tested. A reader that
  // locked or applied anything would make one of them again.
  std::filesystem::remove(ruleset);
  std::filesystem::remove(lock);
  const std::string table = TableFingerprint();
  const std::string store = ReadFile(store_);

  auto reader = OpenLinuxFirewallReadOnly(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_TRUE(reader->FirewallEnabled());
  EXPECT_EQ(ListPorts(*reader).size(), 1u);
  EXPECT_TRUE(DeniedAccess([&] { reader->SetFirewallEnabled(false); }));
  EXPECT_TRUE(DeniedAccess([&] { reader->GloballyOpenPorts()->Remove("8080", kTcp); }));
  EXPECT_FALSE(std::filesystem::exists(ruleset));
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(ReadFile(store_), store);
  EXPECT_EQ(TableFingerprint(), table);

  // Opened as usual, reading writes nothing either; only a change applies and writes.
  auto usual = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
  EXPECT_EQ(ListPorts(*usual).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(ruleset));
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(ReadFile(store_), store);
  // The firewall is already enabled, so the value stays the same. Setting it counts as a change
  // all the same, and the boot file is written again.
  usual->SetFirewallEnabled(true);
  EXPECT_TRUE(std::filesystem::exists(ruleset));
}

TEST_F(FirewallLab, TheChangeCheckRefusesWhatAChangeWouldBeRefused) {
  Profile()->SetFirewallEnabled(true);
  EXPECT_NO_THROW(CheckLinuxFirewallChange(store_));
  EXPECT_NO_THROW(factory_->CheckMayChange());
  EXPECT_TRUE(DeniedAccess([&] { OpenLinuxFirewallReadOnly(store_)->CheckMayChange(); }))
      << "a firewall opened to be read refuses every change";
  // Neither "not" nor "yet" exists. The check must look past missing folders and must not take
  // them for a lack of permission.
  EXPECT_NO_THROW(CheckLinuxFirewallChange(folder_.path() / "not" / "yet" / "firewall.xml"))
      << "a change makes the missing folders";
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
  const int unprivileged = InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 10;
    }
    // The check is reached in two ways, through the factory and through the free function, and
    // both must refuse. A success at either gives its own code, 12 or 11.
    if (!DeniedAccess([&] { CreateLinuxFirewall(store_)->CheckMayChange(); })) return 12;
    return DeniedAccess([&] { CheckLinuxFirewallChange(store_); }) ? 0 : 11;
  });
  EXPECT_EQ(unprivileged, 0);
  const int read_only = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return 20;
    }
    const auto folder = store_.parent_path();
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return 21;
    }
    if (!DeniedAccess([&] { CreateLinuxFirewall(store_)->CheckMayChange(); })) return 23;
    return DeniedAccess([&] { CheckLinuxFirewallChange(store_); }) ? 0 : 22;
  });
  EXPECT_EQ(read_only, 0);
}

TEST_F(FirewallLab, TwoProcessesChangingAtOnceLoseNothing) {
  Profile();  // creates the store's folder
  auto adder = [&](int first) {
    // The inner function copies `first`, because it runs after adder has returned and the
    // parameter is gone.
    return [this, first] {
      auto factory = CreateLinuxFirewall(store_);
      auto ports = factory->CreateManager()->LocalPolicy()->CurrentProfile()->GloballyOpenPorts();
      for (int port = first; port < first + 25; ++port) {
        auto p = factory->CreateOpenPort();
        p->SetPort(std::to_string(port));
        ports->Add(*p);
      }
      return 0;
    };
  };
  std::cout.flush();
  const pid_t a = ::fork();
  // Both children are started before either is waited for. InChild waits for its child before it
  // returns, so using it here would run the two one after the other and they would never compete
  // for the store.
  if (a == 0) ::_exit(adder(10000)());
  const pid_t b = ::fork();
  if (b == 0) ::_exit(adder(20000)());
  int status_a = 0, status_b = 0;
  ::waitpid(a, &status_a, 0);
  ::waitpid(b, &status_b, 0);
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  auto profile = Profile();
  // Each process adds 25 ports, one change at a time. If reading, changing and writing the store
  // were not covered by one lock, a process would overwrite ports that the other had just added,
  // and fewer than 50 would be left.
  EXPECT_EQ(ListPorts(*profile).size(), 50u);
  const auto rules = PortRules("open ports");
  ASSERT_EQ(rules.size(), 1u);
  // 10024 and 20024 are the last ports of the two ranges, so the kernel's rule holds the end of
  // both runs and not just what the later writer knew.
  EXPECT_NE(rules[0].find("10024"), std::string::npos);
  EXPECT_NE(rules[0].find("20024"), std::string::npos);
}

TEST_F(FirewallLab, BootRestoreFileReproducesTheTable) {
  // The mix is chosen to bring different parts of the table into play: the drop policy, a port for
  // any address, one for the subnet, and the services. The file alone must reproduce them all, as
  // nothing else is read for the comparison.
  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  profile->GloballyOpenPorts()->Add(*NewPort("a", "8080", kTcp, 0));
  profile->GloballyOpenPorts()->Add(*NewPort("b", "5353", kUdp, 1));
  auto services = profile->Services()->Enumerate();
  while (auto s = services->Next()) s->SetEnabled(true);
  const std::string table = TableFingerprint();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(FingerprintOfRulesetFile(store_.parent_path() / "ruleset.nft"), table);
}

TEST_F(FirewallLab, ProgramPortsFollowRunningProcessesAtEachChange) {
  const auto program = folder_.path() / "server";
  // A copy of the test binary under another path is a different program to the firewall. It can
  // play the authorised server, while the same binary at its usual path plays a program that is
  // not authorised.
  std::filesystem::copy_file(SelfPath(), program);
  auto profile = Profile();
  profile->AuthorizedApplications()->Add(*NewApp("server", program.string(), 0));
  profile->GloballyOpenPorts()->Add(*NewPort("web", "6000", kTcp, 0));
  EXPECT_EQ(PortRules("authorized programs"), Lines{});
  {
    Helper first(program, {"--listen", "tcp", "5300"});
    // It listens on 5399 throughout the block, and that port must not turn up in the rules,
    // because its path is not the authorised one.
    Helper other_program(SelfPath(), {"--listen", "tcp", "5399"});
    ASSERT_TRUE(first.ready() && other_program.ready());
    profile = Profile();
    EXPECT_EQ(PortRules("authorized programs"), Lines{}) << "a query changes nothing";
    // Exceptions are already allowed, so this changes no setting. It serves as a change that makes
    // the backend look at the running processes again, and 5300 appears.
    profile->SetExceptionsNotAllowed(false);
    EXPECT_EQ(PortRules("authorized programs"), Lines{"tcp any 5300"});
    Helper second(program, {"--listen", "udp", "5301"});
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(PortRules("authorized programs"), Lines{"tcp any 5300"}) << "not yet refreshed";
    Profile()->SetExceptionsNotAllowed(false);
    EXPECT_EQ(PortRules("authorized programs"), (Lines{"tcp any 5300", "udp any 5301"}));

    // A change of the open ports alone also brings the programs' ports up to date.
    Helper third(program, {"--listen", "tcp", "5302"});
    ASSERT_TRUE(third.ready());
    profile->GloballyOpenPorts()->Add(*NewPort("web 2", "6001", kTcp, 0));
    EXPECT_EQ(PortRules("open ports"), Lines{"tcp any 6000,6001"});
    // 5302 was opened by the third helper and comes in together with the new open port, although
    // the change did not concern programs.
    EXPECT_EQ(PortRules("authorized programs"), (Lines{"tcp any 5300,5302", "udp any 5301"}));
  }
  // The helpers ended with the block above. It takes one more change to notice that, and then none
  // of their ports may remain.
  Profile()->SetFirewallEnabled(false);
  EXPECT_EQ(PortRules("authorized programs"), Lines{}) << "the programs have ended";
}

// What a call through a manager that only reads leaves behind: nothing. The store is read
// without its lock, the kernel's table and the boot restore file stay as they are, and a table
// that differs from the store is reported to the notices, with what to run.
TEST_F(FirewallLab, AQueryChangesNothingAndTellsWhenTheKernelDiffers) {
  Profile()->GloballyOpenPorts()->Add(*NewPort("web", "8080", kTcp, 0));
  const std::string store = ReadFile(store_);
  const auto ruleset = store_.parent_path() / "ruleset.nft";
  std::filesystem::remove(ruleset);
  // The store stays as it was, while the kernel's table and the boot file are gone. A query has to
  // report the first and must restore neither.
  Sh("nft delete table inet portwright");
  RecordedNotices notices;
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{store_, nullptr, false, &notices});
  {
    // Another process holding the store's lock does not hold up a query.
    const fw::PolicyStore other(store_);
    // The lock is held for the whole block. A query that needed it would wait until the block
    // ends, which it cannot reach while waiting, so finishing well within the limit shows that
    // none was taken.
    const auto lock = other.LockExclusive();
    const auto started = std::chrono::steady_clock::now();
    auto manager = factory->CreateManager();
    auto profile = manager->LocalPolicy()->CurrentProfile();
    EXPECT_TRUE(profile->FirewallEnabled() == false);
    EXPECT_EQ(ListPorts(*profile).size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  EXPECT_NE(Sh("nft list table inet portwright").status, 0) << "the kernel's table stays absent";
  EXPECT_FALSE(std::filesystem::exists(ruleset));
  EXPECT_EQ(ReadFile(store_), store);
  // Several values are read through the one manager, yet the difference is told once.
  ASSERT_EQ(notices.lines.size(), 1u) << ::testing::PrintToString(notices.lines);
  EXPECT_NE(notices.lines[0].find("holds no table inet portwright"), std::string::npos);
  EXPECT_NE(notices.lines[0].find("portwright-cli keep"), std::string::npos);

  // A change puts the table back; a query then finds nothing to say.
  factory->CreateManager()->LocalPolicy()->CurrentProfile()->SetFirewallEnabled(false);
  // Forgets what was told before, so that the next check sees only what the query after the change
  // has to say.
  notices.lines.clear();
  ListPorts(*factory->CreateManager()->LocalPolicy()->CurrentProfile());
  EXPECT_EQ(notices.lines, std::vector<std::string>{});

  // An element taken out of the table by another program.
  Sh("nft delete element inet portwright open_ports_tcp_any '{ 8080 }'");
  // The table exists this time but lacks one element, so the message must be the one for a table
  // that differs and not the one for a missing table.
  ListPorts(*factory->CreateManager()->LocalPolicy()->CurrentProfile());
  ASSERT_EQ(notices.lines.size(), 1u) << ::testing::PrintToString(notices.lines);
  EXPECT_NE(notices.lines[0].find("is not the one that the store describes"), std::string::npos);
}

// A table left by a Portwright with another store (or whose store was removed): the empty store
// that the query reports is not what the host does, and the query says so.
TEST_F(FirewallLab, AQueryWithoutAStoreTellsOfATableThatNoStoreDescribes) {
  const auto other = folder_.path() / "other" / "firewall.xml";
  RecordedNotices notices;
  auto reader = CreateLinuxFirewall(LinuxFirewallOptions{other, nullptr, false, &notices});
  ListPorts(*reader->CreateManager()->LocalPolicy()->CurrentProfile());
  EXPECT_EQ(notices.lines, Lines{}) << "no store and no table: nothing to say";

  Profile()->SetFirewallEnabled(true);
  ASSERT_EQ(ChainPolicy(), "drop");
  {
    const auto manager = reader->CreateManager();
    const auto profile = manager->LocalPolicy()->CurrentProfile();
    // The answers come from the store, which is absent here, so they are the defaults. The kernel
    // meanwhile drops by the table of the other store, and that gap is what the notice has to
    // explain.
    EXPECT_FALSE(profile->FirewallEnabled());
    EXPECT_EQ(ListPorts(*profile).size(), 0u);
  }
  ASSERT_EQ(notices.lines.size(), 1u) << ::testing::PrintToString(notices.lines);
  // Position 0 makes this a comparison with the start of the line, so the notice must open with
  // these words and the path of the store that was asked for.
  EXPECT_EQ(notices.lines[0].rfind("the kernel holds the table inet portwright, but there is no "
                                   "firewall store " +
                                       other.string() + ": ",
                                   0),
            0u)
      << notices.lines[0];
  EXPECT_NE(notices.lines[0].find("run portwright CONFIG as root"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(other.parent_path())) << "the query made nothing";
  EXPECT_EQ(ChainPolicy(), "drop") << "nor changed the table";
}

// Every file of a folder with its inode and modification time: a file written again, even
// with the same content, shows here.
std::map<std::string, std::pair<ino_t, std::int64_t>> FileStamps(
    const std::filesystem::path& folder) {
  // Both parts are needed: a file replaced by a new one shows in the inode, and one written in
  // place shows in the time. The time is joined from seconds and nanoseconds in 64 bits, since
  // seconds times 1000000000 does not fit in 32.
  std::map<std::string, std::pair<ino_t, std::int64_t>> stamps;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) != 0) continue;
    stamps[entry.path().filename().string()] = {
        info.st_ino,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  }
  return stamps;
}

// The table as listed with its handles: a table replaced whole, even by the same content,
// shows here.
std::string TableWithHandles() {
  // The kernel gives new handles to rules that are made again, so a table replaced by an identical
  // one still reads differently here. Fingerprints would be equal.
  return Sh("nft -a list table inet portwright").output;
}

TEST_F(FirewallLab, KeepAppliesTheStoreAgainOnlyWhenTheKernelDiffers) {
  EXPECT_EQ(KeepLinuxFirewall(store_), "") << "never configured";
  EXPECT_FALSE(std::filesystem::exists(store_.parent_path())) << "and nothing made";
  EXPECT_EQ(ChainPolicy(), "");

  auto profile = Profile();
  profile->SetFirewallEnabled(true);
  profile->GloballyOpenPorts()->Add(*NewPort("web", "8080", kTcp, 0));
  profile->GloballyOpenPorts()->Add(*NewPort("dns", "5353", kUdp, 1));
  const auto folder = store_.parent_path();
  const auto ruleset = folder / "ruleset.nft";
  const std::string table = TableFingerprint();
  const std::string store = ReadFile(store_);

  // Each case damages the table from outside, and KeepLinuxFirewall must return a text with this
  // reason. An empty text means that there was nothing to do.
  struct Case {
    const char* name;
    const char* spoil;  // what another program does to the kernel's table
    const char* reason;
  };
  for (const Case& c : {
           Case{"table deleted", "nft delete table inet portwright", "holds no table"},
           Case{"element deleted",
                "nft delete element inet portwright open_ports_tcp_any '{ 8080 }'",
                "is not the one that the store describes"},
           Case{"rule added", "nft add rule inet portwright input tcp dport 22 accept",
                "is not the one that the store describes"},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Sh(c.spoil).status, 0);
    // The boot file is taken away as well, so its return shows that it is written whenever the
    // table is applied again.
    std::filesystem::remove(ruleset);
    const std::string applied = KeepLinuxFirewall(store_);
    EXPECT_NE(applied.find(c.reason), std::string::npos) << applied;
    EXPECT_NE(applied.find("nftables table inet portwright"), std::string::npos) << applied;
    EXPECT_EQ(TableFingerprint(), table);
    EXPECT_EQ(FingerprintOfRulesetFile(ruleset), table) << "the boot file comes with the table";
    EXPECT_EQ(ReadFile(store_), store) << "the store is not changed";

    // All in step: no file and not the table is touched.
    const auto files = FileStamps(folder);
    const std::string listed = TableWithHandles();
    // The second run directly after the repair must find store and kernel in step. Stamps and
    // handles are compared here because contents alone would not show a needless rewrite.
    EXPECT_EQ(KeepLinuxFirewall(store_), "");
    EXPECT_EQ(FileStamps(folder), files);
    EXPECT_EQ(TableWithHandles(), listed);
  }

  // A kernel that refuses the table: the failure says so, and the boot file stays as it was.
  auto applier = std::make_shared<ScriptedApplier>();
  // One refusal is enough here, unlike for a change of ports: the table is missing, so it is sent
  // whole from the start and there is no smaller update to fall back from.
  applier->spoil = 1;
  ASSERT_EQ(Sh("nft delete table inet portwright").status, 0);
  const auto files = FileStamps(folder);
  ExpectFailure(
      [&] {
        KeepLinuxFirewall(LinuxFirewallOptions{store_, applier});
      },
      error::kUnspecified, "did not accept the nftables table inet portwright");
  // The failure must leave the files untouched, including the boot file, which still describes the
  // table that the store asks for.
  EXPECT_EQ(FileStamps(folder), files);
  EXPECT_EQ(ChainPolicy(), "");

  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
  const int unprivileged = InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 10;
    }
    return DeniedAccess([&] { KeepLinuxFirewall(store_); }) ? 0 : 11;
  });
  EXPECT_EQ(unprivileged, 0);
  EXPECT_EQ(ChainPolicy(), "");
}

// Other tables on the input hook that can drop are named when the firewall is queried or
// changed; ours never touches them.
TEST_F(FirewallLab, OtherTablesThatCanDropAreNamedAndLeftAlone) {
  // Sets up three foreign tables. "other" drops by its policy; "zoned" has the policy accept but
  // reaches a reject through a jump to another chain; "open" can only accept. Two notices are
  // therefore expected, and finding the second means following the jump.
  ASSERT_EQ(Sh("nft add table ip other && nft add chain ip other input "
               "'{ type filter hook input priority 0; policy drop; }' && "
               "nft add table inet zoned && nft add chain inet zoned input "
               "'{ type filter hook input priority 10; policy accept; }' && "
               "nft add chain inet zoned zone && nft add rule inet zoned input jump zone && "
               "nft add rule inet zoned zone reject && "
               "nft add table inet open && nft add chain inet open input "
               "'{ type filter hook input priority 5; policy accept; }' && "
               "nft add rule inet open input tcp dport 22 accept")
                .status,
            0);
  // Taken before our firewall is set up, to compare with at the end.
  const std::string before = Sh("nft list table ip other; nft list table inet zoned").output;
  RecordedNotices notices;
  auto factory = CreateLinuxFirewall(LinuxFirewallOptions{store_, nullptr, false, &notices});
  factory->CreateManager()->LocalPolicy()->CurrentProfile()->SetFirewallEnabled(true);
  ASSERT_EQ(notices.lines.size(), 2u) << ::testing::PrintToString(notices.lines);
  EXPECT_NE(notices.lines[0].find("table ip other, chain input"), std::string::npos);
  EXPECT_NE(notices.lines[0].find("policy is drop"), std::string::npos);
  EXPECT_NE(notices.lines[1].find("table inet zoned, chain input"), std::string::npos);
  EXPECT_NE(notices.lines[1].find("chain zone"), std::string::npos);
  EXPECT_NE(notices.lines[1].find("firewalld"), std::string::npos);
  // Told once per process, not at every call.
  ListPorts(*factory->CreateManager()->LocalPolicy()->CurrentProfile());
  EXPECT_EQ(notices.lines.size(), 2u);
  // A query in a new process tells it again.
  RecordedNotices fresh;
  // This is still the same process; a new factory with notices of its own stands for a new one.
  // What has been told is thus not remembered for the whole process.
  ListPorts(*CreateLinuxFirewall(LinuxFirewallOptions{store_, nullptr, false, &fresh})
                 ->CreateManager()
                 ->LocalPolicy()
                 ->CurrentProfile());
  EXPECT_EQ(fresh.lines.size(), 2u) << ::testing::PrintToString(fresh.lines);
  EXPECT_EQ(Sh("nft list table ip other; nft list table inet zoned").output, before);
  // Removed because tables outlive the test in the network namespace, and later tests count their
  // notices exactly.
  Sh("nft delete table ip other; nft delete table inet zoned; nft delete table inet open");
}

// Counts the applies and refuses every policy that opens one of `refused` (or, with
// `refuse_all`, every policy at all), as a host refuses a batch whole; it never reaches the
// kernel.
struct ApplyCount {
  int applies = 0;
  std::set<int> refused;
  bool refuse_all = false;
};
class CountingProjection final : public fw::Projection {
 public:
  // The factory takes ownership of the projection, so the counters live in a shared object that
  // the test can still read and change while the factory is in use.
  explicit CountingProjection(std::shared_ptr<ApplyCount> count) : count_(std::move(count)) {}
  std::string Name() const override { return "counting projection"; }
  void Apply(const fw::Policy*, const fw::Policy& after, const fw::HostFacts&) override {
    // Counted before any refusal is thrown, so that failed attempts are part of the cost.
    ++count_->applies;
    if (count_->refuse_all) throw Failure(error::kUnspecified, "the host takes nothing");
    // The answer depends only on the resulting policy: it is refused as long as one refused port
    // is in it, whatever was applied before. This lets the search try any selection of the
    // changes.
    for (const auto& port : after.ports) {
      if (count_->refused.count(port.port)) {
        throw Failure(error::kUnspecified, "port " + std::to_string(port.port) + " refused");
      }
    }
  }
  // No difference is ever reported, so queries add no notices and the count at the end of the test
  // is that of the refusals alone.
  std::string Difference(const fw::Policy&, const fw::HostFacts&) override { return {}; }

 private:
  std::shared_ptr<ApplyCount> count_;
};

// Finding which of N changes committed together the host refuses: one apply per change at
// most (and one to see whether the host takes what it holds) when it refuses all of them; a
// few per refused change when it refuses a few.
TEST_F(FirewallLab, TheSearchForRefusedChangesCostsAtMostOneApplyPerChange) {
  constexpr int kChanges = 64;
  struct Case {
    const char* name;
    std::set<int> refused;  // offsets from 7000
    bool refuse_all;
    int most_applies;  // the commit's own apply included
  };
  std::set<int> all;
  for (int i = 0; i < kChanges; ++i) all.insert(i);
  // With 64 changes, a single refused one is found by narrowing down the selection, in far fewer
  // applies than there are changes. If all are refused, the limit is 64 + 2 = 66: one per change,
  // the commit's own, and one to see whether the host takes what it holds. A host that takes
  // nothing must be recognised within 3, before any change is tried alone.
  const Case cases[] = {
      {"all of them", all, false, kChanges + 2},
      {"the first", {0}, false, 16},
      {"one in the middle", {37}, false, 24},
      {"the last", {kChanges - 1}, false, 16},
      {"every other one",
       {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
        32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62},
       false,
       2 * kChanges},
      {"the host takes nothing", {}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_.parent_path());
    auto count = std::make_shared<ApplyCount>();
    RecordedNotices notices;
    auto factory = CreateLinuxFirewall(
        LinuxFirewallOptions{.store_path = store_,
                             .applier = nullptr,
                             .read_only = false,
                             .notices = &notices,
                             .projection = std::make_unique<CountingProjection>(count),
                             .commit_interval = kNoCommitsBetween,
                             .commit_at_once = kNoneAtOnce});
    {
      auto manager = factory->CreateManager();
      auto profile = manager->LocalPolicy()->CurrentProfile();
      profile->SetFirewallEnabled(true);  // committed at once
      auto ports = profile->GloballyOpenPorts();
      for (int i = 0; i < kChanges; ++i) {
        ports->Add(*NewPort("p" + std::to_string(i), std::to_string(7000 + i), kTcp, 0));
      }
      // Reset only after the ports are collected, so that the apply for enabling the firewall is
      // not counted, and the refusals first take effect in the commit at the end of the block.
      count->applies = 0;
      count->refused.clear();
      for (int i : c.refused) count->refused.insert(7000 + i);
      count->refuse_all = c.refuse_all;
    }  // the call ends: its changes are committed together
    EXPECT_LE(count->applies, c.most_applies);
    std::set<int> open;
    auto fresh = CreateLinuxFirewall(store_)->CreateManager()->LocalPolicy()->CurrentProfile();
    // Ports are turned back into offsets from 7000, to compare directly with the offsets in the
    // cases.
    for (const auto& port : ListPorts(*fresh)) open.insert(port.port - 7000);
    std::set<int> expected;
    // When the host takes nothing, no port may be left. Otherwise every change that was not
    // refused must have survived the search.
    if (!c.refuse_all) {
      for (int i = 0; i < kChanges; ++i) {
        if (!c.refused.count(i)) expected.insert(i);
      }
    }
    EXPECT_EQ(open, expected);
    // A host that takes nothing gets one notice for all the changes, since none of them is to
    // blame. Otherwise there is one for each refused change, 32 of them for "every other one".
    EXPECT_EQ(notices.lines.size(), c.refuse_all ? 1u : c.refused.size())
        << ::testing::PrintToString(notices.lines);
  }
}

}  // namespace
}  // namespace portwright::lab
