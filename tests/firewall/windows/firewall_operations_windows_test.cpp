// The firewall operations end to end over the Windows backend and fake COM objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "fakes/call_log.h"
#include "fakes/fake_documents.h"
#include "fakes/fake_file_system.h"
#include "fakes/fake_netfw.h"
#include "fakes/fake_platform.h"
#include "firewall/windows/com_support.h"
#include "firewall/windows/firewall_windows.h"
#include "operations/firewall_operations.h"

namespace portwright {
namespace {

using fakes::NetFwApp;
using fakes::NetFwPort;
using Names = std::vector<std::string>;

// Sets only what tells ports apart; the other fields keep the defaults of NetFwPort, and a test
// changes those it cares about afterwards.
NetFwPort MakePort(const wchar_t* name, LONG port, NET_FW_IP_PROTOCOL protocol) {
  NetFwPort entry;
  entry.name = name;
  entry.port = port;
  entry.protocol = protocol;
  return entry;
}

// A result document as the tests read it.
class Document {
 public:
  // pugixml can keep the part it read before an error, so a tree alone does not prove a
  // well-formed document; parsed_ holds the verdict.
  explicit Document(const std::string& text) {
    parsed_ = static_cast<bool>(doc_.load_string(text.c_str()));
  }
  bool parsed() const { return parsed_; }
  // The text at a path below the root, e.g. "GloballyOpenPorts/Line[1]/Port"; "<absent>"
  // when there is no such element.
  std::string Text(const std::string& path) const {
    // Goes down one element per path part. For "GloballyOpenPorts/Line[1]/Port" the first slash is
    // at 17, so the next part starts at 18 and gives "Line" with index 1; "Port" has no slash
    // after it and ends the loop. A part that is not found makes node null, which stops the walk
    // too.
    pugi::xml_node node = doc_.document_element();
    std::size_t start = 0;
    while (node && start <= path.size()) {
      const std::size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
      int index = 0;
      if (const auto bracket = part.find('['); bracket != std::string::npos) {
        // The index counts from 0, and stoi stops by itself at the closing bracket. A part without
        // brackets keeps index 0 and so means the first element of that name.
        index = std::stoi(part.substr(bracket + 1));
        part.resize(bracket);
      }
      // Only siblings of the same name are counted, so elements of other names in between do not
      // shift the index.
      node = node.child(part.c_str());
      while (node && index-- > 0) node = node.next_sibling(part.c_str());
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // An element that is there but empty gives "", which keeps it apart from a missing one.
    return node ? node.text().get() : "<absent>";
  }
  // The names come in document order, so one comparison checks that the elements are there, that
  // their order is right and that there are no others.
  Names Children() const {
    Names names;
    for (pugi::xml_node n : doc_.document_element().children()) names.emplace_back(n.name());
    return names;
  }

 private:
  pugi::xml_document doc_;
  bool parsed_ = false;
};

// Runs the real operations over the real Windows backend, with fakes below it for COM, documents
// and files. The settings file is the exception: it is written to a real folder on disk, one for
// each test. The order of the members matters, because firewall is built from world, and documents
// and files from log.
class FirewallOperationsOverComTest : public ::testing::Test {
 protected:
  FirewallOperationsOverComTest() {
    static std::atomic<int> counter{0};
    // The process id keeps test processes that run side by side apart, and the counter does the
    // same for the tests within one process.
    folder_ = std::filesystem::temp_directory_path() /
              ("pw-com-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(folder_);
  }
  ~FirewallOperationsOverComTest() override {
    std::error_code ignored;
    // The overload with an error code is used because a file that cannot be deleted must not throw
    // out of a destructor.
    std::filesystem::remove_all(folder_, ignored);
  }
  // Every COM object that an operation made was released by its end, exactly once.
  void TearDown() override {
    // The backend goes first, so that anything it still holds is released before the count and not
    // reported as a leak.
    firewall.reset();
    EXPECT_EQ(world.AliveKinds(), Names{}) << "COM objects left referenced";
    EXPECT_EQ(world.faults(), Names{});
  }

  // Built again at each call from the backend that firewall points to at that moment, so a test
  // that replaces firewall must ask for a new context.
  FirewallContext Context() { return FirewallContext{documents, *firewall, files, folder()}; }
  // The backend and the operations wired to one notices sink, as the command line and the
  // window wire them.
  FirewallContext ToldContext() {
    // The old backend is dropped before the new one is made, which means a context taken earlier
    // must not be used after this call.
    firewall.reset();
    firewall = CreateWindowsFirewall(world.Creator(), nullptr, &notices);
    return FirewallContext{documents, *firewall, files, folder(), &notices};
  }
  fakes::RecordedNotices notices;
  std::string folder() const { return folder_.string(); }
  void WriteConfig(const std::string& apps, const std::string& ports) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when an operation reads it. A second call in the same test replaces the whole file.
    std::ofstream(folder_ / "IPPortConfig.xml", std::ios::binary)
        << "<Quorvel><FwAuthorizedApplication>" << apps << "</FwAuthorizedApplication><FwOpenPort>"
        << ports << "</FwOpenPort></Quorvel>";
  }
  // The texts go into the XML as they are, without escaping, so a test must not pass an ampersand
  // or an angle bracket.
  static std::string AppLine(const std::string& name, const std::string& path,
                             const std::string& scope) {
    return "<Line><Name>" + name + "</Name><ProcessImageFileName>" + path +
           "</ProcessImageFileName><Scope>" + scope + "</Scope></Line>";
  }
  // The port is a text and not a number, so that a test can write one that does not parse, such as
  // "http".
  static std::string PortLine(const std::string& name, const std::string& port,
                              const std::string& protocol, const std::string& scope) {
    return "<Line><Name>" + name + "</Name><Port>" + port + "</Port><Protocol>" + protocol +
           "</Protocol><Scope>" + scope + "</Scope></Line>";
  }
  // Builds the expected text with the same function as the backend, so a comparison holds in
  // whatever language the system words its errors.
  static std::string Described(HRESULT hr, const std::string& what) {
    return com::FailureOf(hr, what).description();
  }

  fakes::FakeNetFw world;
  std::unique_ptr<FirewallFactory> firewall = CreateWindowsFirewall(world.Creator());
  fakes::CallLog log;
  fakes::FakeDocumentFactory documents{log};
  fakes::FakeFileSystemFactory files{log};

 private:
  std::filesystem::path folder_;
};

TEST_F(FirewallOperationsOverComTest, QueryListsTheProfileInUtf8) {
  world.state.firewall_enabled = true;
  world.state.applications = {NetFwApp{L"\u00DCberwachung", L"C:\\W\u00E4chter\\w.exe",
                                       NET_FW_IP_VERSION_ANY, NET_FW_SCOPE_LOCAL_SUBNET,
                                       L"LocalSubnet", true}};
  // This port is built in and switched off while the other one is neither, so both Y and N have to
  // appear in the document.
  NetFwPort dns = MakePort(L"DNS", 53, NET_FW_IP_PROTOCOL_UDP);
  dns.built_in = true;
  dns.enabled = false;
  world.state.ports = {MakePort(L"Web", 8080, NET_FW_IP_PROTOCOL_TCP), dns};

  const Document result(QueryFireWall(Context()));
  ASSERT_TRUE(result.parsed());
  EXPECT_EQ(result.Children(),
            (Names{"FirewallEnabled", "AuthorizedApplications", "GloballyOpenPorts"}));
  EXPECT_EQ(result.Text("FirewallEnabled"), "Y");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/Name"),
            "\xC3\x9C"
            "berwachung");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/ProcessImageFileName"),
            "C:\\W\xC3\xA4"
            "chter\\w.exe");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/Enabled"), "Y");
  // The enumerations are written as numbers: 2 is any IP version and scope 1 is the local subnet.
  // Further down, protocol 6 is TCP and 17 is UDP.
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/IpVersion"), "2");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/Scope"), "1");
  EXPECT_EQ(result.Text("AuthorizedApplications/Line[0]/RemoteAddresses"), "LocalSubnet");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[0]/Port"), "8080");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[0]/Protocol"), "6");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[0]/BuiltIn"), "N");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/Name"), "DNS");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/Protocol"), "17");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/BuiltIn"), "Y");
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/Enabled"), "N");
  // An open port spells this element IPVersion, an application IpVersion. XML names are
  // case-sensitive, so readers of the document depend on the difference.
  EXPECT_EQ(result.Text("GloballyOpenPorts/Line[1]/IPVersion"), "2");
}

TEST_F(FirewallOperationsOverComTest, QueryCallsTheObjectsInItsOrder) {
  world.state.applications = {NetFwApp{L"A", L"C:\\a.exe"}};
  world.state.ports = {MakePort(L"Web", 8080, NET_FW_IP_PROTOCOL_TCP)};
  QueryFireWall(Context());
  // The policy and the profile are fetched again for each of the three parts, while the manager is
  // created once. Each enumeration ends with one more Next than it has entries, the call that
  // finds the end: two for the single application and two for the single port.
  EXPECT_EQ(world.calls(), (Names{"Create.FwMgr",
                                  "Mgr.get_LocalPolicy",
                                  "Policy.get_CurrentProfile",
                                  "Profile.get_FirewallEnabled",
                                  "Mgr.get_LocalPolicy",
                                  "Policy.get_CurrentProfile",
                                  "Profile.get_AuthorizedApplications",
                                  "Apps.get__NewEnum",
                                  "Apps.Next",
                                  "App.get_Enabled",
                                  "App.get_IpVersion",
                                  "App.get_Name",
                                  "App.get_ProcessImageFileName",
                                  "App.get_RemoteAddresses",
                                  "App.get_Scope",
                                  "Apps.Next",
                                  "Mgr.get_LocalPolicy",
                                  "Policy.get_CurrentProfile",
                                  "Profile.get_GloballyOpenPorts",
                                  "Ports.get__NewEnum",
                                  "Ports.Next",
                                  "Port.get_BuiltIn",
                                  "Port.get_Enabled",
                                  "Port.get_IpVersion",
                                  "Port.get_Name",
                                  "Port.get_Port",
                                  "Port.get_Protocol",
                                  "Port.get_RemoteAddresses",
                                  "Port.get_Scope",
                                  "Ports.Next"}));
}

TEST_F(FirewallOperationsOverComTest, AQueryFailureIsTheDocumentOfItsHresultAlone) {
  world.state.firewall_enabled = true;
  world.state.ports = {MakePort(L"Web", 8080, NET_FW_IP_PROTOCOL_TCP),
                       MakePort(L"DNS", 53, NET_FW_IP_PROTOCOL_UDP),
                       MakePort(L"Mail", 25, NET_FW_IP_PROTOCOL_TCP)};
  // The first two reads of Port succeed and the third, for Mail, is refused. By then the switch
  // and two ports have been read, which makes this a failure in the middle of the work.
  world.Fail("Port.get_Port", E_ACCESSDENIED, 3);
  const Document result(QueryFireWall(Context()));
  // Nothing of what was read before the failure remains in the answer; a caller gets a whole
  // profile or an error, not a shortened list.
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), "-2147024891");
  // The message can name the entry because Name is read before Port.
  EXPECT_EQ(result.Text("Description"),
            Described(E_ACCESSDENIED, "Reading Port of the open port \"Mail\""));
}

TEST_F(FirewallOperationsOverComTest, FailuresOfTheFirewallObjectsReachTheQueryDocument) {
  struct Case {
    std::string member;
    HRESULT hr;
    std::string what;
  };
  // The failing member moves deeper from case to case: creating the manager, its policy, a
  // property of the profile, starting an enumeration and stepping through one. Each has its own
  // wording of what was being done.
  const std::vector<Case> cases = {
      {"Create.FwMgr", REGDB_E_CLASSNOTREG, "Creating the firewall manager (HNetCfg.FwMgr)"},
      {"Mgr.get_LocalPolicy", E_ACCESSDENIED, "Reading LocalPolicy of the firewall manager"},
      // A stopped service (0x800706BA) is said in words: AFirewallServiceThatStops...
      {"Profile.get_FirewallEnabled", RPC_E_DISCONNECTED,
       "Reading FirewallEnabled of the current profile"},
      // What Wine's stubs answer.
      {"Apps.get__NewEnum", E_NOTIMPL, "Enumerating the authorized applications"},
      {"Ports.Next", E_FAIL, "Enumerating the globally open ports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Each case gets its own fake, so a failure set for one member does not carry over to the next
    // case.
    fakes::FakeNetFw other;
    other.Fail(c.member, c.hr);
    {
      // The backend lives only in this inner block, so it is gone when the objects are counted
      // below. TearDown looks at the fixture's world alone, which is why this one is checked here.
      const auto backend = CreateWindowsFirewall(other.Creator());
      const Document result(QueryFireWall(FirewallContext{documents, *backend, files, folder()}));
      EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
      EXPECT_EQ(result.Text("Error"), std::to_string(static_cast<std::int32_t>(c.hr)));
      EXPECT_EQ(result.Text("Description"), Described(c.hr, c.what));
    }
    EXPECT_EQ(other.AliveKinds(), Names{});
    EXPECT_EQ(other.faults(), Names{});
  }
}

TEST_F(FirewallOperationsOverComTest, ConfigurationFillsAndAddsEveryLineInOrder) {
  // The file mixes spellings on purpose of coverage: "udp" in small letters and "all" beside
  // "All". %Target% stands for the folder given in the context, as the expected path below shows.
  WriteConfig(
      AppLine("Editor", "%Target%\\bin\\editor.exe", "All"),
      PortLine("Web", "8080", "TCP", "LocalSubnet") + PortLine("Discovery", "5353", "udp", "all"));
  const std::string text = CfgFireWall(Context());
  EXPECT_EQ(Document(text).Text("Result"), "OK") << text;

  EXPECT_TRUE(world.state.firewall_enabled);
  EXPECT_FALSE(world.state.exceptions_not_allowed);
  ASSERT_EQ(world.state.applications.size(), 1u);
  const std::wstring editor = com::Utf8ToWide(folder() + "\\bin\\editor.exe");
  EXPECT_EQ(world.state.applications[0].path, editor);
  EXPECT_EQ(world.state.applications[0].scope, NET_FW_SCOPE_ALL);
  ASSERT_EQ(world.state.ports.size(), 2u);
  EXPECT_EQ(world.state.ports[0].port, 8080);
  EXPECT_EQ(world.state.ports[0].scope, NET_FW_SCOPE_LOCAL_SUBNET);
  EXPECT_EQ(world.state.ports[1].protocol, NET_FW_IP_PROTOCOL_UDP);

  const std::string path = folder() + "\\bin\\editor.exe";
  // An entry is filled completely before it is added, so the firewall does not see a half-written
  // one. The values are those COM receives: -1 is VARIANT_TRUE, protocol 6 is TCP and 17 is UDP.
  // The two switches each fetch the profile again, but all the lines are added through the profile
  // fetched last.
  EXPECT_EQ(world.calls(), (Names{"Create.FwMgr",
                                  "Mgr.get_LocalPolicy",
                                  "Policy.get_CurrentProfile",
                                  "Mgr.get_LocalPolicy",
                                  "Policy.get_CurrentProfile",
                                  "Profile.put_FirewallEnabled(-1)",
                                  "Mgr.get_LocalPolicy",
                                  "Policy.get_CurrentProfile",
                                  "Profile.put_ExceptionsNotAllowed(0)",
                                  "Create.FwAuthorizedApplication",
                                  "App.put_Name(Editor)",
                                  "App.put_ProcessImageFileName(" + path + ")",
                                  "App.put_Scope(0)",
                                  "App.put_RemoteAddresses(*)",
                                  "App.put_Enabled(-1)",
                                  "Profile.get_AuthorizedApplications",
                                  "Apps.Add(Editor)",
                                  "Create.FwOpenPort",
                                  "Port.put_Name(Web)",
                                  "Port.put_Port(8080)",
                                  "Port.put_Protocol(6)",
                                  "Port.put_Scope(1)",
                                  "Port.put_RemoteAddresses(LocalSubnet)",
                                  "Port.put_Enabled(-1)",
                                  "Profile.get_GloballyOpenPorts",
                                  "Ports.Add(Web)",
                                  "Create.FwOpenPort",
                                  "Port.put_Name(Discovery)",
                                  "Port.put_Port(5353)",
                                  "Port.put_Protocol(17)",
                                  "Port.put_Scope(0)",
                                  "Port.put_RemoteAddresses(*)",
                                  "Port.put_Enabled(-1)",
                                  "Profile.get_GloballyOpenPorts",
                                  "Ports.Add(Discovery)"}));
}

// Scope and RemoteAddresses are one setting on the system's entries: a line meant for the local
// subnet must not be opened to every address by the RemoteAddresses written after its Scope.
TEST_F(FirewallOperationsOverComTest, EachLineKeepsTheScopeItsFileAsksFor) {
  // Only "all", in either case, opens an entry to every address. "LocalSubnet", "subnet" and an
  // empty text all end at the local subnet, the narrower choice.
  const struct {
    const char* scope_text;
    NET_FW_SCOPE scope;
    const wchar_t* remote_addresses;
  } cases[] = {
      {"all", NET_FW_SCOPE_ALL, L"*"},
      {"ALL", NET_FW_SCOPE_ALL, L"*"},
      {"LocalSubnet", NET_FW_SCOPE_LOCAL_SUBNET, L"LocalSubnet"},
      {"subnet", NET_FW_SCOPE_LOCAL_SUBNET, L"LocalSubnet"},
      {"", NET_FW_SCOPE_LOCAL_SUBNET, L"LocalSubnet"},
  };
  std::string apps, ports;
  // Names, paths and ports are numbered so that no two lines clash: the third case gives App3,
  // C:\app3.exe and port 8002. Entries are added in file order, so index i in the world belongs to
  // case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i + 1);
    apps += AppLine("App" + n, "C:\\app" + n + ".exe", cases[i].scope_text);
    ports += PortLine("Port" + n, std::to_string(8000 + i), "TCP", cases[i].scope_text);
  }
  WriteConfig(apps, ports);
  EXPECT_EQ(Document(CfgFireWall(Context())).Text("Result"), "OK");

  ASSERT_EQ(world.state.applications.size(), std::size(cases));
  ASSERT_EQ(world.state.ports.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(world.state.applications[i].scope, c.scope) << "application, Scope " << c.scope_text;
    EXPECT_EQ(world.state.applications[i].remote_addresses, c.remote_addresses)
        << "application, Scope " << c.scope_text;
    EXPECT_EQ(world.state.ports[i].scope, c.scope) << "port, Scope " << c.scope_text;
    EXPECT_EQ(world.state.ports[i].remote_addresses, c.remote_addresses)
        << "port, Scope " << c.scope_text;
  }
  // Scope is still written first, then the RemoteAddresses that read as the same scope.
  const Names puts = world.CallsStartingWith({"App.put_Scope", "App.put_RemoteAddresses"});
  ASSERT_EQ(puts.size(), 2 * std::size(cases));
  // Each application makes two puts, so the third case, LocalSubnet, has its pair at 2 * 2 = 4 and
  // 5.
  EXPECT_EQ(puts[4], "App.put_Scope(1)");
  EXPECT_EQ(puts[5], "App.put_RemoteAddresses(LocalSubnet)");
}

TEST_F(FirewallOperationsOverComTest, ConfigurationPassesOverEveryRefusedStep) {
  WriteConfig(AppLine("Editor", "C:\\editor.exe", "All"),
              PortLine("Web", "8080", "TCP", "all") + PortLine("Bad", "http", "TCP", "all") +
                  PortLine("Mail", "25", "TCP", "all"));
  // Without a count the member is refused at every call; the 1 given for Ports.Add refuses only
  // the first, which is Web.
  world.Fail("Profile.put_FirewallEnabled", E_ACCESSDENIED);
  world.Fail("Apps.Add", E_ACCESSDENIED);
  world.Fail("Ports.Add", E_ACCESSDENIED, 1);

  EXPECT_EQ(Document(CfgFireWall(Context())).Text("Result"), "OK");
  EXPECT_FALSE(world.state.firewall_enabled);
  EXPECT_FALSE(world.state.exceptions_not_allowed) << "the step after the refused one ran";
  EXPECT_TRUE(world.state.applications.empty());
  // Web was refused; Bad never got a port number, so the entry refused it too; Mail went in.
  ASSERT_EQ(world.state.ports.size(), 1u);
  EXPECT_EQ(world.state.ports[0].name, L"Mail");
  // All three lines reach Add, even Bad, whose entry was filled as far as it could be. Only Web
  // and Mail had a number to write, hence the 2 for put_Port.
  EXPECT_EQ(world.CountOf("Ports.Add"), 3);
  EXPECT_EQ(world.CountOf("Port.put_Port"), 2) << "\"http\" never reaches the entry";
}

TEST_F(FirewallOperationsOverComTest, ClearingRemovesByConfiguredThenReportedPathAndByPort) {
  world.state.applications = {NetFwApp{L"Editor", L"C:\\Tools\\Editor.exe"},
                              NetFwApp{L"Other", L"C:\\other.exe"}};
  world.state.ports = {MakePort(L"Web", 8080, NET_FW_IP_PROTOCOL_TCP),
                       MakePort(L"Discovery", 5353, NET_FW_IP_PROTOCOL_UDP),
                       MakePort(L"Keep", 25, NET_FW_IP_PROTOCOL_TCP)};
  // Maps a configured path to the one the file system reports. For the editor they differ in case,
  // and for never.exe they are the same.
  files.files = {{"c:\\tools\\editor.exe", "C:\\Tools\\Editor.exe"},
                 {"C:\\never.exe", "C:\\never.exe"}};
  WriteConfig(
      AppLine("Editor", "c:\\tools\\editor.exe", "All") + AppLine("Never", "C:\\never.exe", "All"),
      PortLine("Web", "8080", "TCP", "all") + PortLine("Bad", "http", "TCP", "all") +
          PortLine("Discovery", "5353", "UDP", "all") + PortLine("Gone", "9", "udp", "all"));

  EXPECT_EQ(Document(ClearFireWall(Context())).Text("Result"), "OK");
  ASSERT_EQ(world.state.applications.size(), 1u);
  EXPECT_EQ(world.state.applications[0].name, L"Other");
  ASSERT_EQ(world.state.ports.size(), 1u);
  EXPECT_EQ(world.state.ports[0].name, L"Keep");
  // The configured path is tried first. For the editor it matches nothing, so the reported path
  // follows; for never.exe the reported path is no different and is not tried again. Bad has no
  // port number and makes no call, while port 9 is asked for although it is not there, and the
  // answer is still OK.
  EXPECT_EQ(world.CallsStartingWith({"Apps.Remove", "Ports.Remove"}),
            (Names{"Apps.Remove(c:\\tools\\editor.exe)", "Apps.Remove(C:\\Tools\\Editor.exe)",
                   "Apps.Remove(C:\\never.exe)", "Ports.Remove(8080,6)", "Ports.Remove(5353,17)",
                   "Ports.Remove(9,17)"}));
}

// The firewall keeps a program under the path it was added with. Through a junction, a SUBST
// drive or a short name, that is not the path that GetFinalPathNameByHandleW reports; and a
// program whose file is gone has no reported path at all.
TEST_F(FirewallOperationsOverComTest, AProgramIsRemovedByThePathItWasAddedWith) {
  world.state.applications = {
      NetFwApp{L"Subst", L"S:\\tool.exe"}, NetFwApp{L"Short", L"C:\\PROGRA~1\\Tool\\tool.exe"},
      NetFwApp{L"Gone", L"C:\\Gone\\gone.exe"}, NetFwApp{L"Other", L"C:\\other.exe"}};
  // Both existing files report a path under which the firewall has no entry, so looking up the
  // reported path alone would leave them in place. gone.exe is missing from the map because its
  // file no longer exists.
  files.files = {{"S:\\tool.exe", "C:\\Real\\tool.exe"},
                 {"C:\\PROGRA~1\\Tool\\tool.exe", "C:\\Program Files\\Tool\\tool.exe"}};
  WriteConfig(AppLine("Subst", "S:\\tool.exe", "All") +
                  AppLine("Short", "C:\\PROGRA~1\\Tool\\tool.exe", "All") +
                  AppLine("Gone", "C:\\Gone\\gone.exe", "All"),
              "");

  EXPECT_EQ(Document(ClearFireWall(Context())).Text("Result"), "OK");

  ASSERT_EQ(world.state.applications.size(), 1u);
  EXPECT_EQ(world.state.applications[0].name, L"Other");
  // The file system is not even asked, since the removal by the configured path succeeded for all
  // three.
  EXPECT_EQ(log.CountOf("Files.GetFile"), 0) << "each was found under its configured path";
}

// The console program is not elevated by its manifest: every change would be refused one by
// one and the answer would be "OK". The rights are looked at once, before the first change.
TEST_F(FirewallOperationsOverComTest, AProcessThatIsNotElevatedChangesNothingAndIsToldWhatToDo) {
  // The second argument answers whether the process is elevated. Here it says no, while an empty
  // optional, used further down, means that it cannot be told.
  firewall = CreateWindowsFirewall(world.Creator(), [] { return std::optional<bool>(false); });
  // The world starts with an entry for each operation to change, so an untouched state at the end
  // shows that none of them got through.
  world.state.applications = {NetFwApp{L"Editor", L"C:\\editor.exe"}};
  world.state.ports = {MakePort(L"Web", 8080, NET_FW_IP_PROTOCOL_TCP)};
  world.state.services = {{NET_FW_SERVICE_UPNP, false}};
  WriteConfig(AppLine("Editor", "C:\\editor.exe", "All"), PortLine("Web", "8080", "TCP", "all"));
  const std::string denied =
      "access denied: changing the Windows Firewall needs administrator rights, and this process "
      "is not elevated; run Portwright from an elevated command prompt (Run as administrator)";

  // All three operations run before the loop body starts, on the same backend, and each must give
  // the full refusal, not only the first.
  for (const std::string& text :
       {CfgFireWall(Context()), ClearFireWall(Context()), EnableUPNPService(Context())}) {
    const Document result(text);
    EXPECT_EQ(result.Children(), (Names{"Error", "Description"})) << text;
    EXPECT_EQ(result.Text("Error"), "-2147024891");
    EXPECT_EQ(result.Text("Description"), denied);
  }
  EXPECT_EQ(world.calls(), Names{}) << "no COM object was even made";
  EXPECT_FALSE(world.state.firewall_enabled);
  EXPECT_EQ(world.state.applications.size(), 1u);
  EXPECT_EQ(world.state.ports.size(), 1u);
  EXPECT_FALSE(world.state.services[0].enabled);

  // Elevated, or where the system cannot tell, the changes go ahead.
  for (const std::optional<bool> elevated : {std::optional<bool>(true), std::optional<bool>()}) {
    firewall = CreateWindowsFirewall(world.Creator(), [elevated] { return elevated; });
    EXPECT_EQ(Document(ClearFireWall(Context())).Text("Result"), "OK");
  }
  EXPECT_TRUE(world.state.applications.empty());
}

TEST_F(FirewallOperationsOverComTest, EnablingUpnpWritesTrueOnTheFirstUpnpServiceOnly) {
  world.state.services = {{NET_FW_SERVICE_FILE_AND_PRINT, false},
                          {NET_FW_SERVICE_UPNP, false},
                          {NET_FW_SERVICE_UPNP, false}};
  // Success is an empty text here, not a document with a Result as the other two changing
  // operations give.
  EXPECT_EQ(EnableUPNPService(Context()), "");
  EXPECT_FALSE(world.state.services[0].enabled);
  EXPECT_TRUE(world.state.services[1].enabled);
  EXPECT_FALSE(world.state.services[2].enabled);
  // The walk reads the type of the file and print service, goes on, and stops at the first match.
  // There is no third Next, so the second UPnP service is not even looked at.
  EXPECT_EQ(
      world.CallsStartingWith({"Service", "Profile"}),
      (Names{"Profile.get_Services", "Services.get__NewEnum", "Services.Next", "Service.get_Type",
             "Services.Next", "Service.get_Type", "Service.put_Enabled(-1)"}));
}

TEST_F(FirewallOperationsOverComTest, ARefusedUpnpWriteIsTheFailureDocument) {
  world.state.services = {{NET_FW_SERVICE_UPNP, false}};
  // There is only this one write to make, so its refusal is reported as an error. CfgFireWall,
  // with many steps, passes over a refused one and goes on.
  world.Fail("Service.put_Enabled", E_ACCESSDENIED);
  const Document result(EnableUPNPService(Context()));
  EXPECT_EQ(result.Children(), (Names{"Error", "Description"}));
  EXPECT_EQ(result.Text("Error"), "-2147024891");
  EXPECT_EQ(result.Text("Description"),
            Described(E_ACCESSDENIED, "Enabling the UPnP framework service exception"));
}

// The firewall's own state, which no result document shows: said once on the notices, whatever
// the operation; that all incoming connections are blocked is said as the operation leaves it.
TEST_F(FirewallOperationsOverComTest, WhenLocalExceptionsDoNotTakeEffectTheNoticesSaySo) {
  // Each case sets the state the firewall is in before CfgFireWall runs. With the firewall off,
  // blocked incoming connections are not worth a notice, although the flag is set.
  const struct {
    const char* what;
    NET_FW_MODIFY_STATE state;
    bool enabled, exceptions_not_allowed;
    std::vector<const char*> says;  // per line, in order
  } cases[] = {
      {"exceptions take effect", NET_FW_MODIFY_STATE_OK, true, false, {}},
      {"the firewall off", NET_FW_MODIFY_STATE_OK, false, true, {}},
      {"Group Policy", NET_FW_MODIFY_STATE_GP_OVERRIDE, true, false, {"Group Policy"}},
      {"block all incoming, switched off by CfgFireWall",
       NET_FW_MODIFY_STATE_OK,
       true,
       true,
       {"block all incoming was on; switched off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The world is shared by all the cases, so each sets every field it depends on and empties the
    // notices before it starts.
    world.state.modify_state = c.state;
    world.state.firewall_enabled = c.enabled;
    world.state.exceptions_not_allowed = c.exceptions_not_allowed;
    notices.lines.clear();
    files.files = {{"C:\\editor.exe", "C:\\editor.exe"}};
    WriteConfig(AppLine("Editor", "C:\\editor.exe", "All"), PortLine("Web", "8080", "TCP", "all"));
    // One new backend for each case, used by both operations below. That pair is what "once" is
    // measured over.
    const FirewallContext context = ToldContext();
    EXPECT_EQ(Document(CfgFireWall(context)).Text("Result"), "OK");
    // Y is expected even where the case began with the firewall off, because CfgFireWall has
    // switched it on by now.
    EXPECT_EQ(Document(QueryFireWall(context)).Text("FirewallEnabled"), "Y");
    ASSERT_EQ(notices.lines.size(), c.says.size()) << "said once, not once per operation";
    for (std::size_t i = 0; i < c.says.size(); ++i) {
      // Only a telling part of each line is compared, so the rest of the wording can change
      // without touching this test.
      EXPECT_NE(notices.lines[i].find(c.says[i]), std::string::npos) << notices.lines[i];
    }
    // The change itself is still made: the firewall keeps it for when it takes effect.
    EXPECT_EQ(world.state.ports.size(), 1u);
  }
}

// Where nothing switches it off, the blocking is told after the operation, once.
TEST_F(FirewallOperationsOverComTest, BlockingAllIncomingIsToldWhereNothingSwitchesItOff) {
  world.state.firewall_enabled = true;
  world.state.exceptions_not_allowed = true;
  world.state.services = {{NET_FW_SERVICE_UPNP, false}};
  const FirewallContext context = ToldContext();
  // Unlike CfgFireWall, this operation does not write ExceptionsNotAllowed, so the blocking is
  // still on when it ends.
  EXPECT_EQ(EnableUPNPService(context), "");
  EXPECT_EQ(Document(QueryFireWall(context)).Text("FirewallEnabled"), "Y");
  // Two operations ran on one backend, and the second must not repeat what the first has said.
  ASSERT_EQ(notices.lines.size(), 1u);
  EXPECT_NE(notices.lines[0].find("blocks all incoming connections"), std::string::npos)
      << notices.lines[0];
  EXPECT_NE(notices.lines[0].find("do not take effect"), std::string::npos) << notices.lines[0];
}

// With the firewall service stopped every member fails with an RPC error that names no cause;
// the documents and the notices say what it is and what to do.
TEST_F(FirewallOperationsOverComTest, AStoppedFirewallServiceIsSaidInPlainWords) {
  // Unlike a failure set for a single member, this state holds for the whole test, so both
  // operations below meet it.
  world.state.service_stopped = true;
  WriteConfig(AppLine("Editor", "C:\\editor.exe", "All"), "");
  const FirewallContext context = ToldContext();
  const Document query(QueryFireWall(context));
  // The number stays the raw code of the failure, which callers may compare; only the description
  // is put into words.
  EXPECT_EQ(query.Text("Error"), std::to_string(fakes::kNetFwServiceStopped));
  const std::string description = query.Text("Description");
  EXPECT_NE(description.find("Windows Firewall service"), std::string::npos) << description;
  EXPECT_NE(description.find("not running"), std::string::npos) << description;
  EXPECT_NE(description.find("net start mpssvc"), std::string::npos) << description;

  // Even with nothing reachable the answer is OK, since CfgFireWall passes over each failed step.
  // The notices are then the only place that tells the user why nothing changed.
  EXPECT_EQ(Document(CfgFireWall(context)).Text("Result"), "OK");
  ASSERT_FALSE(notices.lines.empty());
  EXPECT_NE(notices.lines[0].find("Windows Firewall service"), std::string::npos)
      << notices.lines[0];
  // The steps that CfgFireWall passed over say why in the same words.
  ASSERT_GE(notices.lines.size(), 2u);
  EXPECT_NE(notices.lines[1].find("CfgFireWall: passed over creating the firewall manager"),
            std::string::npos)
      << notices.lines[1];
  EXPECT_NE(notices.lines[1].find("not running"), std::string::npos) << notices.lines[1];
  // A search backwards that may only match at position 0 is a test for how a line starts. Lines
  // about passed-over steps mention the service further in, so they are not counted, and exactly
  // one general statement may remain after both operations.
  EXPECT_EQ(std::count_if(notices.lines.begin(), notices.lines.end(),
                          [](const std::string& line) {
                            return line.rfind("the Windows Firewall service", 0) == 0;
                          }),
            1);
}

// The service stops between two members: the number names no cause, the words do.
TEST_F(FirewallOperationsOverComTest, AFirewallServiceThatStopsDuringTheRunIsSaidInPlainWords) {
  // The manager, the policy and the profile are reached before this member fails, so the service
  // was there at the start. That is why the message says it stopped during use.
  world.Fail("Profile.get_FirewallEnabled", fakes::kNetFwServiceGone);
  const Document query(QueryFireWall(Context()));
  EXPECT_EQ(query.Text("Error"), std::to_string(fakes::kNetFwServiceGone));
  const std::string description = query.Text("Description");
  EXPECT_NE(description.find("stopped while Portwright was using it"), std::string::npos)
      << description;
  EXPECT_NE(description.find("net start mpssvc"), std::string::npos) << description;
  // The code is kept beside the plain words, so that it can still be searched for.
  EXPECT_NE(description.find("0x800706BA"), std::string::npos) << description;
}

// What Microsoft documents as required the fake checks: an open port's Name, and a program's
// fully qualified path (refused when set or when added: not documented, so both). CfgFireWall
// passes over such a line, says so, and adds nothing for it.
TEST_F(FirewallOperationsOverComTest, EntriesThatTheFirewallRefusesArePassedOverAndTold) {
  // The first two cases share one settings line and differ only in when the fake refuses the
  // relative path, as the property is written or as the entry is added. The result must be the
  // same either way.
  const struct {
    const char* what;
    fakes::RelativePathRefused refused;
    bool app;
    std::string lines;
    const char* told;
  } cases[] = {
      {"a program path that is not fully qualified, refused when set",
       fakes::RelativePathRefused::kWhenSet, true, AppLine("Editor", "editor.exe", "All"),
       "FwAuthorizedApplication"},
      {"a program path that is not fully qualified, refused when added",
       fakes::RelativePathRefused::kWhenAdded, true, AppLine("Editor", "editor.exe", "All"),
       "FwAuthorizedApplication"},
      {"an open port without a name", fakes::RelativePathRefused::kWhenSet, false,
       PortLine("", "8080", "TCP", "all"), "FwOpenPort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world.relative_path_refused = c.refused;
    // Emptied for each case, so an entry found afterwards can only come from the line under test.
    world.state.applications.clear();
    world.state.ports.clear();
    notices.lines.clear();
    // One section is left empty, so the refused line is the only one in the file.
    WriteConfig(c.app ? c.lines : "", c.app ? "" : c.lines);
    EXPECT_EQ(Document(CfgFireWall(ToldContext())).Text("Result"), "OK");
    EXPECT_TRUE(world.state.applications.empty());
    EXPECT_TRUE(world.state.ports.empty());
    bool told = false;
    // Other notices may come before or after, so any line will do that says both that something
    // was passed over and which kind of entry it was.
    for (const std::string& line : notices.lines) {
      told = told || (line.find("passed over") != std::string::npos &&
                      line.find(c.told) != std::string::npos);
    }
    EXPECT_TRUE(told) << ::testing::PrintToString(notices.lines);
  }
}

}  // namespace
}  // namespace portwright
