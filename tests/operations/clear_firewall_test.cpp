/*
 * Runs ClearFireWall against a fake firewall that holds the configured entries and one program and
 * one port besides, and checks which entries are left, what was called and what was told. Programs
 * are removed by path, first as configured and then as the file system reports it; ports are
 * removed by number and protocol. A line that fails is passed over with a notice, while a
 * configuration that cannot be loaded or missing rights give a failure document and remove
 * nothing. A run changes the fake's state, so a second run in the same test finds the entries
 * gone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/failure.h"
#include "operation_fixture.h"

namespace portwright::testing {
namespace {

using Names = std::vector<std::string>;

// The flag is set here and must still read the same after a clearing, which does not touch the
// status file.
constexpr const char* kStatus =
    "<Quorvel><Network><FireWallConfig>Y</FireWallConfig></Network></Quorvel>";
// The full contents that SetUp gives the firewall, in their order, for the tests in which nothing
// may be removed.
const Names kNoAppRemoved = {"Editor", "Kept", "Tool"};
const Names kNoPortRemoved = {"Web", "Ssh", "Discovery"};

class ClearFireWallTest : public OperationTest {
 protected:
  void SetUp() override {
    WriteConfig(ConfigXml(
        {{"Editor", "%Target%/bin/editor", "all"}, {"Tool", "/usr/local/../bin/tool", "all"}},
        {{"Web", "8080", "tcp", "all"}, {"Discovery", "5353", "UDP", "all"}}));
    WriteStatus(kStatus);
    // The path that the configured %Target%/bin/editor stands for once the placeholder is replaced
    // by the fixture's folder.
    editor_ = folder() + "/bin/editor";
    // The file system reports its own form of the path; the firewall keeps that form.
    files.files = {{editor_, editor_}, {"/usr/local/../bin/tool", "/usr/bin/tool"}};
    // The firewall starts switched on with exceptions allowed, so a clearing that altered either
    // switch would be noticed.
    firewall.state.firewall_enabled = true;
    firewall.state.exceptions_not_allowed = false;
    // Kept, and Ssh among the ports, are not in the configuration; they show that unlisted entries
    // survive. Tool is held under the reported path and not under the configured one, so its
    // removal needs the second attempt.
    firewall.state.applications = {fakes::App("Editor", editor_), fakes::App("Kept", "/opt/kept"),
                                   fakes::App("Tool", "/usr/bin/tool")};
    firewall.state.ports = {fakes::Port("Web", 8080, 6), fakes::Port("Ssh", 22, 6),
                            fakes::Port("Discovery", 5353, 17)};
  }

  Names AppNames() const {
    Names names;
    for (const auto& app : firewall.state.applications) names.push_back(app.name);
    return names;
  }
  Names PortNames() const {
    Names names;
    for (const auto& port : firewall.state.ports) names.push_back(port.name);
    return names;
  }

  // The configured and the reported path of Editor are the same, unlike those of Tool.
  std::string editor_;
};

TEST_F(ClearFireWallTest, AFileWithoutTheSectionElementsRemovesNothing) {
  WriteConfig("<Quorvel/>");
  // The sum of both lists is enough here: since nothing is added, an unchanged sum means that
  // nothing was removed.
  const auto before = firewall.state.ports.size() + firewall.state.applications.size();
  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(Firewall())));
  EXPECT_EQ(firewall.state.ports.size() + firewall.state.applications.size(), before);
  EXPECT_EQ(log.CountOf("Apps.Remove") + log.CountOf("Ports.Remove"), 0);
}

TEST_F(ClearFireWallTest, EveryRemovalPassedOverIsToldWithItsLineAndWhy) {
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;
  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(context)));
  // The first run removes the four listed entries without a word. Tool's failed first attempt is
  // not told, because the second attempt succeeds.
  EXPECT_EQ(notices.lines, std::vector<std::string>{});
  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(context)));
  // In the second run none of the entries is there, so two programs and two ports give one notice
  // each, in the order of the configuration: Editor is number 0 and Discovery number 3.
  ASSERT_EQ(notices.lines.size(), 4u) << ::testing::PrintToString(notices.lines);
  EXPECT_EQ(notices.lines[0].rfind(
                "ClearFireWall: FwAuthorizedApplication line 1 \"Editor\": passed over removing "
                "the entry: ",
                0),
            0u)
      << notices.lines[0];
  EXPECT_EQ(notices.lines[3].rfind("ClearFireWall: FwOpenPort line 2 \"Discovery\": passed over "
                                   "removing the entry: fake firewall: no open port 5353",
                                   0),
            0u)
      << notices.lines[3];
}

// An entry that is not there is what the clearing in front of CONFIG expects; every other
// failure of a line is news wherever it runs.
TEST_F(ClearFireWallTest, AnEntryThatIsNotThereIsToldApartFromRealFailures) {
  // Keeps the two kinds of message in separate lists, so the test can check both where a line was
  // told and that it was not told in the other place.
  struct Heard final : Notices {
    std::vector<std::string> news, nothing;
    void Notice(const std::string& line) override { news.push_back(line); }
    void NothingToRemove(const std::string& line) override { nothing.push_back(line); }
  } heard;
  auto context = Firewall();
  context.notices = &heard;
  // Leaves Discovery as the only entry, so three of the four configured lines find nothing to
  // remove.
  firewall.state.applications.clear();
  firewall.state.ports = {fakes::Port("Discovery", 5353, 17)};
  // The tool's file is gone as well as its entry: still nothing to remove.
  files.files.erase("/usr/local/../bin/tool");
  // Removing the port that is there fails: that is news.
  log.FailAt("Ports.Remove", 2, Failure(error::kAccessDenied, "denied by the test"));
  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(context)));
  ASSERT_EQ(heard.nothing.size(), 3u) << ::testing::PrintToString(heard.nothing);
  EXPECT_NE(heard.nothing[0].find("line 1 \"Editor\": passed over removing the entry"),
            std::string::npos)
      << heard.nothing[0];
  EXPECT_NE(heard.nothing[1].find("line 2 \"Tool\": passed over removing the entry"),
            std::string::npos)
      << heard.nothing[1];
  EXPECT_NE(heard.nothing[2].find("FwOpenPort line 1 \"Web\": passed over removing the entry"),
            std::string::npos)
      << heard.nothing[2];
  ASSERT_EQ(heard.news.size(), 1u) << ::testing::PrintToString(heard.news);
  EXPECT_NE(heard.news[0].find(
                "FwOpenPort line 2 \"Discovery\": passed over removing the entry: denied by the "
                "test"),
            std::string::npos)
      << heard.news[0];
  // The refused port is still held after the run, although the document reports success.
  EXPECT_EQ(firewall.state.ports.size(), 1u);
}

TEST_F(ClearFireWallTest, RemovesTheListedEntriesAndNothingElse) {
  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(Firewall())));

  EXPECT_EQ(AppNames(), (Names{"Kept"}));
  EXPECT_EQ(PortNames(), (Names{"Ssh"}));
  // Clearing takes entries away and leaves the firewall on; it does not undo the switching that
  // the configuring operation did.
  EXPECT_TRUE(firewall.state.firewall_enabled);
  EXPECT_FALSE(firewall.state.exceptions_not_allowed);
  EXPECT_EQ(ReadStatus(), kStatus);
}

// A program is removed by its path as configured, and only when the firewall holds no entry
// there, by the path that the file system reports.
TEST_F(ClearFireWallTest, RemovesByTheConfiguredPathThenTheReportedOneAndReachesTheProfileAfresh) {
  ClearFireWall(Firewall());
  // Editor goes at the first attempt, so the file system is not asked for it. Tool is not held as
  // /usr/local/../bin/tool, so the file system is made, reports /usr/bin/tool, and the removal is
  // tried with that. The manager is created once, but the policy is fetched again for each of the
  // four lines, so one failed fetch costs one line.
  EXPECT_EQ(log.CallsStartingWith({"Firewall.", "Files.", "File.", "Mgr.", "Apps.", "Ports."}),
            (Names{"Firewall.CheckMayChange", "Firewall.CreateManager", "Mgr.LocalPolicy",
                   "Apps.Remove(" + editor_ + ")", "Mgr.LocalPolicy",
                   "Apps.Remove(/usr/local/../bin/tool)", "Files.Create",
                   "Files.GetFile(/usr/local/../bin/tool)", "File.Path",
                   "Apps.Remove(/usr/bin/tool)", "Mgr.LocalPolicy", "Ports.Remove(8080,6)",
                   "Mgr.LocalPolicy", "Ports.Remove(5353,17)"}));
}

// CONFIG authorizes a path whether its file exists or not; so CLEAR must remove it whether
// its file exists or not.
TEST_F(ClearFireWallTest, AProgramWhoseFileIsGoneIsRemovedByItsConfiguredPath) {
  // Editor can still be removed, because its configured path is the one the firewall holds. Tool
  // would need the reported path, which no look-up can give now.
  files.files.clear();
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;

  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(context)));

  EXPECT_EQ(AppNames(), (Names{"Kept", "Tool"})) << "Tool is held under another path";
  ASSERT_EQ(notices.lines.size(), 1u) << ::testing::PrintToString(notices.lines);
  // The reason told is that of the removal by the configured path, not that of the look-up which
  // failed after it.
  EXPECT_EQ(notices.lines[0],
            "ClearFireWall: FwAuthorizedApplication line 2 \"Tool\": passed over removing the "
            "entry: fake firewall: no authorized application /usr/local/../bin/tool");
}

// Nothing is listed, so there is nothing to remove; the person at the terminal hears why.
TEST_F(ClearFireWallTest, WithoutAConfigurationFileItRemovesNothingAndSaysSo) {
  // An absent file is a success with a notice, whereas a file that is present and cannot be loaded
  // is a failure, as the next test shows.
  std::filesystem::remove(ConfigPath());
  fakes::RecordedNotices notices;
  auto context = Firewall();
  context.notices = &notices;

  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(context)));

  EXPECT_EQ(AppNames(), kNoAppRemoved);
  EXPECT_EQ(PortNames(), kNoPortRemoved);
  EXPECT_EQ(notices.lines, Names{"ClearFireWall: no configuration file was found at " +
                                 ConfigPath() + "; nothing to remove"});
}

// A file that is there but cannot be read is no configuration that lists nothing.
TEST_F(ClearFireWallTest, AConfigurationThatCannotBeLoadedIsTheFailureDocument) {
  WriteConfig("<Quorvel><FwOpenPort>");
  const std::string result = ClearFireWall(Firewall());
  EXPECT_TRUE(Result(result).IsFailure(
      error::kInvalidData, "Cannot load " + ConfigPath() +
                               ": not well-formed XML, line 1, column 21: Start-end tags mismatch"))
      << result;
  // The run above has already made instances and the plan counts from the start of the log, so the
  // next creation is the current count plus 1. The file is then made well-formed, which leaves the
  // component as the only cause of failure.
  log.FailAt("Docs.Create", log.CountOf("Docs.Create") + 1);
  WriteConfig(ConfigXml({}, {}));
  EXPECT_TRUE(IsFailureDocument(ClearFireWall(Firewall()), error::kUnspecified,
                                "planned failure of Docs.Create"));
  EXPECT_EQ(AppNames(), kNoAppRemoved);
  EXPECT_EQ(PortNames(), kNoPortRemoved);
  // Checked once for both runs: neither of them got as far as the firewall's manager.
  EXPECT_EQ(log.CountOf("Firewall.CreateManager"), 0);
}

TEST_F(ClearFireWallTest, WithoutTheRightsNothingIsRemovedAndTheFailureSaysWhatToDo) {
  const Failure denied(error::kAccessDenied,
                       "access denied: changing the Windows Firewall needs administrator rights, "
                       "and this process is not elevated; run Portwright from an elevated command "
                       "prompt (Run as administrator)");
  log.FailAlways("Firewall.CheckMayChange", denied);
  EXPECT_TRUE(IsFailureDocument(ClearFireWall(Firewall()), denied.number(), denied.description()));
  EXPECT_EQ(AppNames(), kNoAppRemoved);
  EXPECT_EQ(PortNames(), kNoPortRemoved);
  // The rights are checked before the manager is made, so a refused run has no way to reach an
  // entry.
  EXPECT_EQ(log.CountOf("Firewall.CreateManager"), 0);
}

TEST_F(ClearFireWallTest, EveryProtocolButTcpIsRemovedAsUdp) {
  // The whole text is compared without regard to case: tcp, TCP and tCp give 6, while Tcp6 and the
  // empty text give 17. The fake holds none of these ports, so the test looks at the calls and not
  // at what is left.
  WriteConfig(ConfigXml({}, {{"a", "1", "udp", ""},
                             {"b", "2", "UDP", ""},
                             {"c", "3", "", ""},
                             {"d", "4", "Tcp6", ""},
                             {"e", "5", "tcp", ""},
                             {"f", "6", "TCP", ""},
                             {"g", "7", "tCp", ""}}));
  ClearFireWall(Firewall());
  EXPECT_EQ(
      log.CallsStartingWith({"Ports.Remove"}),
      (Names{"Ports.Remove(1,17)", "Ports.Remove(2,17)", "Ports.Remove(3,17)", "Ports.Remove(4,17)",
             "Ports.Remove(5,6)", "Ports.Remove(6,6)", "Ports.Remove(7,6)"}));
}

TEST_F(ClearFireWallTest, ClearingTwiceFailsQuietlyTheSecondTime) {
  ClearFireWall(Firewall());
  // Each run makes three removal calls for programs: one for Editor and two for Tool. In the
  // second run Editor is gone, but its reported path equals the configured one, so it is not tried
  // again.
  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(Firewall())));
  EXPECT_EQ(AppNames(), (Names{"Kept"}));
  // Each time: Editor by its configured path; Tool by that, then by the reported one.
  EXPECT_EQ(log.CountOf("Apps.Remove"), 6);
  // Ports have no second attempt: two lines in two runs make four calls.
  EXPECT_EQ(log.CountOf("Ports.Remove"), 4);
}

// Each failing step is passed over; the rest of the operation goes on.
enum class ConfigFile { kListed, kMissing, kPortIsNoNumber };
struct BestEffortCase {
  const char* name;
  std::vector<std::pair<std::string, int>> failures;  // member, k (0: every call)
  // Chooses what the test does with the file from SetUp: keep it, remove it, or replace it by one
  // that has a port text which is no number.
  ConfigFile config;
  // The names the firewall still holds after the run; the unlisted Kept and Ssh belong to the
  // expected lists in every case.
  Names apps_left;
  Names ports_left;
};

class ClearFireWallBestEffortTest : public ClearFireWallTest,
                                    public ::testing::WithParamInterface<BestEffortCase> {};

TEST_P(ClearFireWallBestEffortTest, GoesOnAfterTheFailingStep) {
  const BestEffortCase& c = GetParam();
  if (c.config == ConfigFile::kMissing) std::filesystem::remove(ConfigPath());
  if (c.config == ConfigFile::kPortIsNoNumber) {
    // This configuration lists no program, so the programs all stay. The text "http" makes the Web
    // line fail, and Discovery after it is still removed.
    WriteConfig(ConfigXml({}, {{"Web", "http", "tcp", ""}, {"Discovery", "5353", "udp", ""}}));
  }
  for (const auto& [member, k] : c.failures) {
    if (k == 0)
      log.FailAlways(member);
    else
      log.FailAt(member, k);
  }

  EXPECT_TRUE(IsSuccessDocument(ClearFireWall(Firewall())));

  EXPECT_EQ(AppNames(), c.apps_left);
  EXPECT_EQ(PortNames(), c.ports_left);
}

// The policy is fetched once for each line, so its third call belongs to Web, the first port line,
// and Web stays. Files.Create failing once or on every call has the same outcome, because Tool is
// the one line that needs the file system. When the first Apps.Remove fails, Editor stays and Tool
// is still removed by its second attempt.
INSTANTIATE_TEST_SUITE_P(
    EachStep, ClearFireWallBestEffortTest,
    ::testing::Values(
        BestEffortCase{"Nothing", {}, ConfigFile::kListed, {"Kept"}, {"Ssh"}},
        BestEffortCase{"NoManager",
                       {{"Firewall.CreateManager", 0}},
                       ConfigFile::kListed,
                       kNoAppRemoved,
                       kNoPortRemoved},
        // Editor is held under its configured path; Tool only under the reported one, which
        // needs the file system.
        BestEffortCase{
            "NoFileSystem", {{"Files.Create", 0}}, ConfigFile::kListed, {"Kept", "Tool"}, {"Ssh"}},
        BestEffortCase{"FileSystemFailsOnce",
                       {{"Files.Create", 1}},
                       ConfigFile::kListed,
                       {"Kept", "Tool"},
                       {"Ssh"}},
        BestEffortCase{"ReportedPathNotFound",
                       {{"Files.GetFile", 1}},
                       ConfigFile::kListed,
                       {"Kept", "Tool"},
                       {"Ssh"}},
        BestEffortCase{"EveryLookUpFails",
                       {{"Files.GetFile", 0}},
                       ConfigFile::kListed,
                       {"Kept", "Tool"},
                       {"Ssh"}},
        BestEffortCase{
            "PathUnreadable", {{"File.Path", 1}}, ConfigFile::kListed, {"Kept", "Tool"}, {"Ssh"}},
        BestEffortCase{"FirstApplicationRefused",
                       {{"Apps.Remove", 1}},
                       ConfigFile::kListed,
                       {"Editor", "Kept"},
                       {"Ssh"}},
        BestEffortCase{"PolicyFailsOnce",
                       {{"Mgr.LocalPolicy", 3}},
                       ConfigFile::kListed,
                       {"Kept"},
                       {"Web", "Ssh"}},
        BestEffortCase{"FirstPortRefused",
                       {{"Ports.Remove", 1}},
                       ConfigFile::kListed,
                       {"Kept"},
                       {"Web", "Ssh"}},
        BestEffortCase{
            "PortIsNoNumber", {}, ConfigFile::kPortIsNoNumber, kNoAppRemoved, {"Web", "Ssh"}},
        BestEffortCase{
            "ConfigFileMissing", {}, ConfigFile::kMissing, kNoAppRemoved, kNoPortRemoved}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClearFireWallTest, AFailedLineDoesNotReuseThePreviousLinesFile) {
  WriteConfig(ConfigXml({{"A", "/cfg/a", "all"}, {"B", "/cfg/b", "all"}}, {}));
  // Both programs are held under reported paths that differ from the configured ones, so both
  // lines need the file system.
  files.files = {{"/cfg/a", "/real/a"}, {"/cfg/b", "/real/b"}};
  firewall.state.applications = {fakes::App("A", "/real/a"), fakes::App("B", "/real/b")};
  // The look-up for B fails after the one for A has succeeded. If the file found for A were kept,
  // the line of B would try /real/a once more; the expected calls end with /cfg/b instead.
  log.FailAt("Files.GetFile", 2);
  ClearFireWall(Firewall());
  EXPECT_EQ(log.CallsStartingWith({"Apps.Remove"}),
            (Names{"Apps.Remove(/cfg/a)", "Apps.Remove(/real/a)", "Apps.Remove(/cfg/b)"}));
  // A was removed by its reported path; B stays, since its configured path is not the one the
  // firewall holds.
  EXPECT_EQ(AppNames(), (Names{"B"}));
}

TEST_F(ClearFireWallTest, AComponentThatCannotBeMadeGivesTheEmptyTextAndRemovesNothing) {
  // Fails the loading of the configuration and the building of a failure document alike, which
  // leaves the empty text as the answer.
  log.FailAlways("Docs.Create");
  EXPECT_EQ(ClearFireWall(Firewall()), "");
  EXPECT_EQ(AppNames(), kNoAppRemoved);
  EXPECT_EQ(PortNames(), kNoPortRemoved);
}

}  // namespace
}  // namespace portwright::testing
