/*
 * Writes configuration and status files into a temporary folder, runs the configuration check over
 * them and compares the findings, the printed report and the exit status with what is expected.
 * The documents are read from the real folder through HostDocumentFiles, while program paths are
 * looked up in a fake file system that a test may fill. One fixture helper asks CheckConfiguration
 * for the findings and RunCheck for the report, and a second compares the findings in order. The
 * last test does without the fixture and runs the example files with the file system that
 * CreateFileSystemFactory gives.
 */
#include "app/cli/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/call_log.h"
#include "fakes/fake_file_system.h"
#include "support/temp_folder.h"

namespace portwright {
namespace {

using fakes::CallLog;
using fakes::FakeFileSystemFactory;
using testing::TempFolder;

// A status file that loads and adds no finding of its own, so that with it in place the expected
// lists hold the configuration file's mistakes alone.
constexpr const char* kStatus = "<Quorvel><Network/></Quorvel>\n";

// A finding as a test expects it: where, and a part of what it says.
struct Expected {
  // Both count from 1, and the column counts characters, not bytes: the first character of a file
  // is 1:1.
  std::size_t line, column;
  std::string says;
};

// The outcome of two runs over the same folder: the findings come from CheckConfiguration, the
// status and the printed text from RunCheck.
struct Checked {
  int status;
  std::vector<CheckFinding> findings;
  std::string printed;
};

// GoogleTest builds a new fixture for each TEST_F, so tests share nothing, but the cases looped
// over inside one test share the folder and the fake files. Such a loop has to clear or overwrite
// what an earlier case left.
class CheckTest : public ::testing::Test {
 protected:
  std::string Folder() const { return folder_.path().string(); }

  // An empty config or a null status means that the file is not written. A file left by an earlier
  // call is not deleted either, so a case that needs it absent must remove it before calling.
  Checked Check(const std::string& config, const char* status = kStatus) {
    if (!config.empty()) folder_.Write("IPPortConfig.xml", config);
    if (status != nullptr) folder_.Write("Kessamund.xml", status);
    Checked checked;
    // Nothing touches the folder or the fake files between this call and RunCheck, so a test may
    // hold the printed count and positions against these findings.
    checked.findings = CheckConfiguration(HostDocumentFiles(), files_, Folder()).findings;
    std::ostringstream out;
    checked.status = RunCheck(HostDocumentFiles(), files_, Folder(), out);
    checked.printed = out.str();
    return checked;
  }

  // Every finding of the configuration file, in order, as expected.
  static void ExpectFindings(const Checked& checked, const std::vector<Expected>& expected,
                             const std::string& name) {
    // Collected before the first assertion, so that a wrong count shows every finding there was
    // and not just two numbers.
    std::string all;
    for (const auto& f : checked.findings) all += FindingLine(f) + "\n";
    // A fatal assertion returns from this helper alone: it keeps the loop below from indexing past
    // the shorter list, while the caller goes on with its next case.
    ASSERT_EQ(checked.findings.size(), expected.size()) << name << ":\n" << all;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const CheckFinding& f = checked.findings[i];
      EXPECT_EQ(f.at.line, expected[i].line) << name << ": " << FindingLine(f);
      EXPECT_EQ(f.at.column, expected[i].column) << name << ": " << FindingLine(f);
      // A part of the message is enough, so a table row may leave out the leading section, line
      // number and name once another row has covered them.
      EXPECT_NE(f.message.find(expected[i].says), std::string::npos)
          << name << ": expected \"" << expected[i].says << "\" in\n"
          << FindingLine(f);
    }
  }

  // A real folder on disk; its path is also what %Target% stands for in a program path.
  TempFolder folder_{"pw-check"};
  // Declared before files_, which is constructed with it: members are built in the order of
  // declaration and destroyed in reverse, so the log outlives the file system that refers to it.
  CallLog log_;
  FakeFileSystemFactory files_{log_};
};

// Each case is a whole configuration file with the complete list of its findings, so a finding too
// many fails as surely as one too few. A missing field is reported at its <Line>, an element that
// is not read at its '<', and a bad value at the first character of the value. In "
// <Line><Name>Big</Name><Port>70000" the value follows 4 blanks and 28 characters of markup and
// name, which puts it at column 33.
TEST_F(CheckTest, FindsEachMistakeWithItsLineAndColumnAndWhatItMeans) {
  struct Case {
    std::string name;
    std::string config;
    // Fills the fake file system before the check runs, and gets the folder because %Target% paths
    // resolve below it. Null leaves the file system empty, which the case of programs that cannot
    // be found relies on.
    std::function<void(std::map<std::string, std::string>&, const std::string& folder)> files;
    // In the order the check reports them: by position in the file, with several findings at one
    // position following each other, as the four missing fields of the empty <Line/> at 6:5 do.
    std::vector<Expected> findings;
  };
  // Several rows sit right at a limit or compare by meaning. A name of 64 bytes is one over the 63
  // that are kept. Ports " 80 " and "+80" are the same port as "80", and "tcp" and "TCP" are one
  // protocol for the firewall, so those lines are duplicates; port 80 for UDP beside port 80 for
  // TCP is not.
  const std::vector<Case> cases = {
      {"misspelled section",
       "<Quorvel>\n"
       "  <FwOpenPorts>\n"
       "    <Line><Name>Web</Name></Line>\n"
       "  </FwOpenPorts>\n"
       "</Quorvel>\n",
       nullptr,
       {{2, 3,
         "<FwOpenPorts> is not read: the sections are FwAuthorizedApplication, FwOpenPort and "
         "InternetGatewayDeviceNAT (did you mean <FwOpenPort>?)"}}},
      {"misspelled field",
       "<Quorvel>\n"
       "  <FwOpenPort>\n"
       "    <Line>\n"
       "      <Name>Web</Name>\n"
       "      <Port>8080</Port>\n"
       "      <Protocl>tcp</Protocl>\n"
       "      <Scope>all</Scope>\n"
       "    </Line>\n"
       "  </FwOpenPort>\n"
       "</Quorvel>\n",
       nullptr,
       {{3, 5, "FwOpenPort line 1 \"Web\": no <Protocol>: the port is opened for UDP (17)"},
        {6, 7,
         "FwOpenPort line 1 \"Web\": <Protocl> is not read: the fields of a FwOpenPort line are "
         "Name, Port, Protocol and Scope (did you mean <Protocol>?)"}}},
      {"old Mac line ends (CR alone) count lines",
       "<Quorvel>\r  <FwOpenPort>\r    <Line><Name>W</Name><Port>80</Port><Protocl>tcp</Protocl>"
       "<Scope>all</Scope></Line>\r  </FwOpenPort>\r</Quorvel>\r",
       nullptr,
       {{3, 5, "FwOpenPort line 1 \"W\": no <Protocol>"}, {3, 40, "<Protocl> is not read"}}},
      {"a bare ampersand and a byte that is not UTF-8",
       "<Quorvel>\n  <FwOpenPort>\n"
       "    <Line><Name>Tom & Caf\xE9</Name><Port>80</Port><Protocol>tcp</Protocol>"
       "<Scope>all</Scope></Line>\n  </FwOpenPort>\n</Quorvel>\n",
       nullptr,
       {{3, 21, "a bare '&' is not XML: write &amp;"},
        {3, 26, "byte 0xE9 is not UTF-8: it is read as U+FFFD"}}},
      {"text after the root element",
       "<Quorvel/>\n\nsee the README\n",
       nullptr,
       {{3, 1, "text after the root element is not XML; Portwright passes over it"}}},
      {"missing fields in every section",
       "<Quorvel>\n"
       "  <FwAuthorizedApplication>\n"
       "    <Line><Name>App</Name></Line>\n"
       "  </FwAuthorizedApplication>\n"
       "  <FwOpenPort>\n"
       "    <Line/>\n"
       "  </FwOpenPort>\n"
       "  <InternetGatewayDeviceNAT>\n"
       "    <Line><Name>M</Name><InternalClient>x</InternalClient></Line>\n"
       "  </InternetGatewayDeviceNAT>\n"
       "</Quorvel>\n",
       nullptr,
       {{3, 5,
         "FwAuthorizedApplication line 1 \"App\": no <ProcessImageFileName>: the entry has "
         "no program path"},
        {3, 5, "no <Scope>: the program is let in from the local subnet only"},
        {6, 5, "FwOpenPort line 1: no <Name>: the entry gets an empty name"},
        {6, 5, "no <Port>: the entry has no port"},
        {6, 5, "no <Protocol>: the port is opened for UDP (17)"},
        {6, 5, "no <Scope>: the port is open to the local subnet only"},
        {9, 5,
         "InternetGatewayDeviceNAT line 1 \"M\": no <ExternalPort>: CfgIGDNAT and "
         "ClearIGDNAT stop with a failure at this line"},
        {9, 5, "no <Protocol>: a mapping is TCP or UDP: CfgIGDNAT and ClearIGDNAT refuse the line"},
        {9, 5, "no <InternalPort>: CfgIGDNAT stops with a failure at this line"}}},
      {"duplicates by identity",
       "<Quorvel>\n"
       "  <FwAuthorizedApplication>\n"
       "    <Line><Name>A</Name><ProcessImageFileName>%Target%/prog</ProcessImageFileName>"
       "<Scope>all</Scope></Line>\n"
       "    <Line><Name>B</Name><ProcessImageFileName>/srv/alias/prog</ProcessImageFileName>"
       "<Scope>all</Scope></Line>\n"
       "  </FwAuthorizedApplication>\n"
       "  <FwOpenPort>\n"
       "    <Line><Name>W</Name><Port>80</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line>\n"
       "    <Line><Name>W2</Name><Port> 80 </Port><Protocol>TCP</Protocol><Scope>all</Scope>"
       "</Line>\n"
       "    <Line><Name>U</Name><Port>80</Port><Protocol>udp</Protocol><Scope>all</Scope></Line>\n"
       "  </FwOpenPort>\n"
       "  <InternetGatewayDeviceNAT>\n"
       "    <Line><Name>M</Name><ExternalPort>80</ExternalPort><Protocol>TCP</Protocol>"
       "<InternalPort>80</InternalPort></Line>\n"
       "    <Line><Name>M2</Name><ExternalPort>+80</ExternalPort><Protocol>TCP</Protocol>"
       "<InternalPort>81</InternalPort></Line>\n"
       "    <Line><Name>MU</Name><ExternalPort>80</ExternalPort><Protocol>UDP</Protocol>"
       "<InternalPort>80</InternalPort></Line>\n"
       "  </InternetGatewayDeviceNAT>\n"
       "</Quorvel>\n",
       [](auto& files, const std::string& folder) {
         files[folder + "/prog"] = "/srv/app/prog";
         files["/srv/alias/prog"] = "/srv/app/prog";
       },
       {{4, 5,
         "FwAuthorizedApplication line 2 \"B\": a duplicate of the line at 3:5 (the same "
         "program): the entry is added twice, and the later line's Name and Scope win"},
        {8, 5, "FwOpenPort line 2 \"W2\": a duplicate of the line at 7:5 (port 80/TCP)"},
        {13, 5,
         "InternetGatewayDeviceNAT line 2 \"M2\": a duplicate of the line at 12:5 "
         "(external port 80/TCP): the gateway keeps one mapping"}}},
      {"ports out of range and not numbers",
       "<Quorvel>\n"
       "  <FwOpenPort>\n"
       "    <Line><Name>Big</Name><Port>70000</Port><Protocol>tcp</Protocol><Scope>all</Scope>"
       "</Line>\n"
       "    <Line><Name>Word</Name><Port>http</Port><Protocol>tcp</Protocol><Scope>all</Scope>"
       "</Line>\n"
       "  </FwOpenPort>\n"
       "  <InternetGatewayDeviceNAT>\n"
       "    <Line><Name>M</Name><ExternalPort>0</ExternalPort><Protocol>TCP</Protocol>"
       "<InternalPort>x</InternalPort></Line>\n"
       "  </InternetGatewayDeviceNAT>\n"
       "</Quorvel>\n",
       nullptr,
       {{3, 33,
         "FwOpenPort line 1 \"Big\": <Port> \"70000\" is out of range: a port is a number "
         "from 1 to 65535; the firewall refuses the line"},
        {4, 34, "<Port> \"http\" is not a port number from 1 to 65535"},
        {7, 39,
         "<ExternalPort> \"0\" is out of range: a port is a number from 1 to 65535; "
         "CfgIGDNAT and ClearIGDNAT stop"},
        {7, 93, "<InternalPort> \"x\" is not a whole number: CfgIGDNAT stops"}}},
      {"values that mean something else than they seem to",
       "<Quorvel>\n"
       "  <FwOpenPort>\n"
       "    <Line><Name>T</Name><Port>81</Port><Protocol>tpc</Protocol><Scope>All </Scope>"
       "</Line>\n"
       "    <Line><Name>S</Name><Port>82</Port><Protocol> tcp</Protocol><Scope>*</Scope>"
       "</Line>\n"
       "  </FwOpenPort>\n"
       "  <InternetGatewayDeviceNAT>\n"
       "    <Line><Name>L</Name><ExternalPort>81</ExternalPort><Protocol>tcp</Protocol>"
       "<InternalPort>81</InternalPort></Line>\n"
       "    <Line><Name>S</Name><ExternalPort>82</ExternalPort><Protocol>SCTP</Protocol>"
       "<InternalPort>82</InternalPort></Line>\n"
       "  </InternetGatewayDeviceNAT>\n"
       "</Quorvel>\n",
       nullptr,
       {{3, 50, "<Protocol> \"tpc\" means UDP (17): every text but \"tcp\" is UDP"},
        {3, 71, "<Scope> \"All \" means the local subnet: only \"all\" exactly, without blanks"},
        {4, 51, "<Protocol> \" tcp\" means UDP (17): the blanks around it count"},
        {4, 72, "<Scope> \"*\" means the local subnet"},
        {7, 66, "<Protocol> \"tcp\" is sent to the gateway as written"},
        {8, 66,
         "<Protocol> \"SCTP\" is not TCP or UDP: CfgIGDNAT and ClearIGDNAT refuse the line"}}},
      {"what is never read",
       "<Quorvel>\n"
       "  <FwOpenPort enabled=\"no\">\n"
       "    <Line><Name>W</Name><Port>80<Unit>tcp</Unit></Port><Port>81</Port>"
       "<Protocol>tcp</Protocol><Scope>all</Scope></Line>\n"
       "    <Entry/>\n"
       "    stray\n"
       "  </FwOpenPort>\n"
       "  <FwOpenPort><Line/></FwOpenPort>\n"
       "</Quorvel>\n",
       nullptr,
       {{2, 3, "the attribute enabled of <FwOpenPort> is not read"},
        {3, 33,
         "FwOpenPort line 1 \"W\": <Unit> inside <Port> is not read: only the text "
         "directly in <Port> is"},
        {3, 56, "a second <Port> is not read: only the first, at 3:25, is"},
        {4, 5, "<Entry> in <FwOpenPort> is not read: each entry is a <Line>"},
        {5, 5, "the text \"stray\" in <FwOpenPort> is not read"},
        {7, 3, "a second <FwOpenPort> is not read: only the first one, at 2:3, is"}}},
      {"programs that cannot be found",
       "<Quorvel>\n"
       "  <FwAuthorizedApplication>\n"
       "    <Line><Name>Gone</Name><ProcessImageFileName>/opt/gone</ProcessImageFileName>"
       "<Scope>all</Scope></Line>\n"
       "    <Line><Name>Case</Name><ProcessImageFileName>%TARGET%/x</ProcessImageFileName>"
       "<Scope>all</Scope></Line>\n"
       "    <Line><Name>Rel</Name><ProcessImageFileName>bin/x</ProcessImageFileName>"
       "<Scope>all</Scope></Line>\n"
       "  </FwAuthorizedApplication>\n"
       "</Quorvel>\n",
       nullptr,
       {{3, 50,
         "the program \"/opt/gone\" cannot be found (fake file system: no file /opt/gone): "
         "CfgFireWall adds the entry all the same, but ClearFireWall cannot find the "
         "program and passes over the line"},
        {4, 50, "\"%TARGET%\" is not replaced: only %Target%, in exactly these letters"},
        {4, 50, "the program \"%TARGET%/x\" is no full path: the firewall refuses it"},
        {5, 49, "the program \"bin/x\" is no full path"}}},
      {"a name too long for the gateway",
       "<Quorvel>\n"
       "  <InternetGatewayDeviceNAT>\n"
       "    <Line>\n"
       "      <Name>" +
           std::string(64, 'x') +
           "</Name>\n"
           "      <ExternalPort>80</ExternalPort><Protocol>TCP</Protocol>"
           "<InternalPort>80</InternalPort>\n"
           "    </Line>\n"
           "  </InternetGatewayDeviceNAT>\n"
           "</Quorvel>\n",
       nullptr,
       {{4, 13, "the name is 64 bytes long: gateways keep a mapping's description to 63 bytes"}}},
  };
  // The cases share one fixture, and each overwrites the configuration file of the one before.
  for (const Case& c : cases) {
    // Without this the programs of the duplicates case would still resolve in the cases after it.
    files_.files.clear();
    // A case with nullptr holds an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.files) c.files(files_.files, Folder());
    const Checked checked = Check(c.config);
    ExpectFindings(checked, c.findings, c.name);
    // Findings in files that could be read give 1; the status 2 is kept for a file that cannot be
    // read or is no configuration file.
    EXPECT_EQ(checked.status, 1) << c.name << "\n" << checked.printed;
    // One printed line per finding, each "path:line:column: ", and the count last.
    const std::string last = "check: " + std::to_string(c.findings.size()) +
                             (c.findings.size() == 1 ? " finding\n" : " findings\n");
    // The count ends the output and its noun follows the number: the text after the root element
    // gives "check: 1 finding", the three duplicates give "check: 3 findings".
    EXPECT_TRUE(checked.printed.ends_with(last)) << c.name << "\n" << checked.printed;
    // Guards findings[0], which does not exist in an empty list.
    if (!c.findings.empty()) {
      // The report must open with the first finding's place, for the misspelled section the folder
      // followed by "/IPPortConfig.xml:2:3: ".
      const std::string first = Folder() +
                                "/IPPortConfig.xml:" + std::to_string(c.findings[0].line) + ":" +
                                std::to_string(c.findings[0].column) + ": ";
      // rfind with position 0 can match at the start alone, so this asks whether the output begins
      // with the text; a match further on gives npos.
      EXPECT_EQ(checked.printed.rfind(first, 0), 0u) << c.name << "\n" << checked.printed;
    }
  }
}

// The other side of the mistakes above: values that look odd yet mean what they say. "ALL" and
// "Tcp" pass because letter case does not matter there, a port may have blanks and line ends
// around it, "subnet" is an accepted scope, and <InternalClient> is a known field. The gateway
// lines write TCP and UDP in capitals, since a lower-case "tcp" there is a finding.
TEST_F(CheckTest, ACleanFolderHasNoFindings) {
  // %Target%/service has to lead to a file, or the check would report a program that cannot be
  // found.
  files_.files[Folder() + "/service"] = Folder() + "/service";
  const Checked checked = Check(
      "<?xml version=\"1.0\"?>\n"
      "<!-- a comment is fine -->\n"
      "<Quorvel>\n"
      "  <FwAuthorizedApplication>\n"
      "    <Line><Name>S</Name><ProcessImageFileName>%Target%/service</ProcessImageFileName>"
      "<Scope>ALL</Scope></Line>\n"
      "  </FwAuthorizedApplication>\n"
      "  <FwOpenPort>\n"
      "    <Line><Name>W</Name><Port>\n      8080\n    </Port><Protocol>Tcp</Protocol>"
      "<Scope>subnet</Scope></Line>\n"
      "    <Line><Name>D</Name><Port>5353</Port><Protocol>UDP</Protocol><Scope>all</Scope>"
      "</Line>\n"
      "  </FwOpenPort>\n"
      "  <InternetGatewayDeviceNAT>\n"
      "    <Line><Name>W</Name><ExternalPort>8080</ExternalPort><Protocol>TCP</Protocol>"
      "<InternalClient>unused</InternalClient><InternalPort>8080</InternalPort></Line>\n"
      "    <Line><Name>D</Name><ExternalPort>5353</ExternalPort><Protocol>UDP</Protocol>"
      "<InternalPort>5353</InternalPort></Line>\n"
      "  </InternetGatewayDeviceNAT>\n"
      "</Quorvel>\n");
  // With nothing expected, the comparison of sizes is the whole check, and its failure message
  // lists whatever was found.
  ExpectFindings(checked, {}, "clean");
  EXPECT_EQ(checked.status, 0);
  // Compared whole, not in part: a run without findings prints this one line and names both files
  // it looked at.
  EXPECT_EQ(checked.printed, "check: no findings in " + Folder() + "/IPPortConfig.xml and " +
                                 Folder() + "/Kessamund.xml\n");
}

// Covers files that are absent, malformed or of another kind. One case is different on purpose: a
// missing status file is an ordinary finding with status 1, because the operations still work and
// merely record nothing, while a malformed one gives 2.
TEST_F(CheckTest, AFileThatCannotBeReadIsExitStatusTwo) {
  struct Case {
    std::string name;
    std::string config;  // empty: no file
    const char* status;  // nullptr: no file
    int exit;
    std::string says;
  };
  const Case cases[] = {
      {"no configuration file", "", kStatus, 2,
       "IPPortConfig.xml: does not exist: CfgFireWall and CfgIGDNAT fail, changing nothing"},
      {"malformed configuration file", "<Quorvel>\n  <FwOpenPort>\n</Quorvel>\n", kStatus, 2,
       "IPPortConfig.xml:3:3: cannot be read: Cannot load " + Folder() +
           "/IPPortConfig.xml: not well-formed XML, line 3, column 3"},
      // Where the text stops being XML, not the end of the file.
      {"a text file that is not XML", "# ports\n\nopen 8080/tcp\nopen 5353/udp\n", kStatus, 2,
       "/IPPortConfig.xml:1:1: cannot be read: Cannot load " + Folder() +
           "/IPPortConfig.xml: not well-formed XML, line 1, column 1: text before the root "
           "element is not XML"},
      {"a second root element", "<Quorvel/>\n<Quorvel/>\n", kStatus, 2,
       "/IPPortConfig.xml:2:1: cannot be read"},
      {"malformed, old Mac line ends", "<Quorvel>\r  <FwOpenPort>\r</Quorvel>\r", kStatus, 2,
       "/IPPortConfig.xml:3:3: cannot be read"},
      {"not a configuration file", "<Configuration/>", kStatus, 2,
       "IPPortConfig.xml:1:1: the root element is <Configuration>, not <Quorvel>: this is not a "
       "configuration file"},
      {"no status file", "<Quorvel/>", nullptr, 1,
       "Kessamund.xml: does not exist: CfgFireWall and CfgIGDNAT record nothing"},
      {"malformed status file", "<Quorvel/>", "<Quorvel><Network></Quorvel>", 2,
       "Kessamund.xml:1:21: cannot be read: Cannot load"},
  };
  for (const Case& c : cases) {
    // Check writes files but deletes none, so without these two lines the cases with an absent
    // file would find the previous case's. Removing a file that is not there is no error:
    // std::filesystem::remove just returns false.
    std::filesystem::remove(folder_.File("IPPortConfig.xml"));
    std::filesystem::remove(folder_.File("Kessamund.xml"));
    const Checked checked = Check(c.config, c.status);
    EXPECT_EQ(checked.status, c.exit) << c.name << "\n" << checked.printed;
    // A part of the output is looked for, since most rows leave out the temporary folder at the
    // start of the path.
    EXPECT_NE(checked.printed.find(c.says), std::string::npos) << c.name << "\n" << checked.printed;
  }
}

TEST_F(CheckTest, PositionsCountCharactersInEveryEncodingThatLoads) {
  // Two-byte characters before the mistake, a byte order mark, and the file in UTF-16.
  const std::string utf8 =
      "<Quorvel>\n  <FwOpenPort><Line><Name>Caf\xC3\xA9</Name><Prot>tcp</Prot></Line>"
      "</FwOpenPort>\n</Quorvel>\n";
  // The byte order mark of little-endian UTF-16. The literal contains no zero byte, so the string
  // takes both bytes.
  std::string utf16 = "\xFF\xFE";
  // Each character here is ASCII, so its UTF-16 code unit is the character itself as the low byte,
  // followed by a zero high byte.
  for (const char c : std::string("<Quorvel>\n <Extra/>\n</Quorvel>\n")) {
    utf16 += c;
    // Appended as a single char, because a zero inside a C string literal would end the text
    // there.
    utf16 += '\0';
  }
  struct Case {
    std::string name, config;
    std::size_t line, column;
  };
  // In the UTF-8 text, 2 blanks, <FwOpenPort> (12), <Line> (6), <Name> (6), the 4 characters of
  // the name and </Name> (7) come before <Prot>, so it stands at column 38. Counted in bytes it
  // would be 39, as the last letter of the name takes two.
  const Case cases[] = {
      {"UTF-8", utf8, 2, 38},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8, 2, 38},
      {"UTF-16", utf16, 2, 2},
  };
  for (const Case& c : cases) {
    const Checked checked = Check(c.config);
    // Must stop the test here, as back() on an empty vector is undefined.
    ASSERT_FALSE(checked.findings.empty()) << c.name;
    // The missing fields are reported too, but at the <Line> in column 15, ahead of <Prot> in
    // column 38, so the element that is not read comes last.
    const CheckFinding& unread = checked.findings.back();
    EXPECT_EQ(unread.at.line, c.line) << c.name << ": " << FindingLine(unread);
    EXPECT_EQ(unread.at.column, c.column) << c.name << ": " << FindingLine(unread);
  }
}

// A file nested thousands of elements deep is checked as the operations load it, without
// exhausting the stack; what lies deeper than a field is told once, where it starts.
TEST_F(CheckTest, DeepNestingIsToldNotFollowed) {
  // Deep enough that a walk calling itself once per level would risk running out of stack.
  constexpr int kDepth = 30000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < kDepth; ++i) deep += "</a>";
  struct Case {
    std::string name, config;
    std::size_t line, column;
    std::string says;
  };
  // The place is the outermost <a>. In a field it follows <Quorvel> (9), <FwOpenPort> (12), <Line>
  // (6) and <Name> (6), 33 characters in all, so column 34; in place of a section it follows
  // <Quorvel> alone, so column 10.
  const Case cases[] = {
      {"in a field",
       "<Quorvel><FwOpenPort><Line><Name>" + deep +
           "</Name><Port>80</Port><Protocol>tcp</Protocol><Scope>all</Scope></Line></FwOpenPort>"
           "</Quorvel>",
       1, 34, "<a> inside <Name> is not read"},
      {"in place of a section", "<Quorvel>" + deep + "</Quorvel>", 1, 10, "<a> is not read"},
  };
  for (const Case& c : cases) {
    const Checked checked = Check(c.config);
    // The list has a single entry, so one finding for each of the 30000 levels would fail.
    ExpectFindings(checked, {{c.line, c.column, c.says}}, c.name);
  }
}

// What we ship is clean: the example folder of the Linux install and of the Windows package,
// with the example's program in place.
TEST(CheckExamples, TheShippedExamplesHaveNoFindings) {
  // The macro has to hold the path of the source tree, since the examples are read from there.
  const std::filesystem::path source = PORTWRIGHT_SOURCE_DIR;
  struct Case {
    std::filesystem::path config, status;
  };
  // Both configuration files are paired with the one status file from the examples folder.
  const Case cases[] = {
      {source / "examples" / "IPPortConfig.xml", source / "examples" / "Kessamund.xml"},
      {source / "packaging" / "windows" / "IPPortConfig.xml",
       source / "examples" / "Kessamund.xml"},
  };
  // The programs are looked up on the real disk here, so the example's program has to exist as a
  // file.
  const auto files = CreateFileSystemFactory();
  for (const Case& c : cases) {
    // A new folder for each case: copy_file with its default options fails when the target already
    // exists.
    TempFolder folder("pw-check-example");
    // The copies take the fixed names under which the check looks for its two files.
    std::filesystem::copy_file(c.config, folder.path() / "IPPortConfig.xml");
    std::filesystem::copy_file(c.status, folder.path() / "Kessamund.xml");
    // Stands in for the program that the examples name; without it the check would report that the
    // program cannot be found, and the status would be 1.
    folder.Write("example-service", "#!/bin/sh\n");
    std::ostringstream out;
    EXPECT_EQ(RunCheck(HostDocumentFiles(), *files, folder.path().string(), out), 0)
        << c.config << "\n"
        << out.str();
  }
}

}  // namespace
}  // namespace portwright
